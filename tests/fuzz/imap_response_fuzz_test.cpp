// Runs the IMAP response fuzz target over its seed corpus and a few thousand mutations of it
// (under the sanitizers of the test build), for builds without libFuzzer.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/imap_response_fuzz.cpp"  // the target itself; only this driver compiles it
#include "support/build_paths.h"

namespace nimbra::fuzz {
namespace {

std::vector<std::string> SeedCorpus() {
  std::vector<std::string> seeds;
  auto dir = testing::SourceDir() / "tests/fuzz/corpus/imap_response";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

int RunTarget(const std::string& input) {
  return FuzzImapResponse(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string Mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937& rng) {
  static const std::string kInteresting = "(){}[]\"\\ \r\n0123456789*+<>~NIL=?&-";
  auto pick = [&](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    switch (pick(6)) {
      case 0:  // overwrite a byte
        if (!input.empty()) input[pick(input.size())] = kInteresting[pick(kInteresting.size())];
        break;
      case 1:  // insert a byte
        input.insert(input.begin() + static_cast<ptrdiff_t>(pick(input.size() + 1)),
                     kInteresting[pick(kInteresting.size())]);
        break;
      case 2:  // delete a range
        if (!input.empty()) {
          size_t at = pick(input.size());
          input.erase(at, pick(input.size() - at) + 1);
        }
        break;
      case 3:  // duplicate a range (nesting, repeated items)
        if (!input.empty()) {
          size_t at = pick(input.size());
          std::string piece = input.substr(at, pick(64) + 1);
          input.insert(pick(input.size() + 1), piece);
        }
        break;
      case 4: {  // splice with another seed
        const std::string& other = seeds[pick(seeds.size())];
        input = input.substr(0, pick(input.size() + 1)) + other.substr(pick(other.size() + 1));
        break;
      }
      default:  // a random byte anywhere
        input.insert(input.begin() + static_cast<ptrdiff_t>(pick(input.size() + 1)),
                     static_cast<char>(pick(256)));
    }
  }
  return input;
}

TEST(ImapResponseFuzzTest, SeedsAndMutationsDoNotCrash) {
  auto seeds = SeedCorpus();
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) EXPECT_EQ(RunTarget(seed), 0);
  // Deep nesting and huge announcements, which random mutation rarely reaches.
  EXPECT_EQ(RunTarget("* 1 FETCH (BODYSTRUCTURE " + std::string(5000, '(') + ")"), 0);
  EXPECT_EQ(RunTarget("* LIST () \"/\" x " + std::string(5000, '(')), 0);
  EXPECT_EQ(RunTarget("* 1 FETCH (BODY[] {18446744073709551615}\r\n)"), 0);

  std::mt19937 rng(20261214);  // fixed: a failure reproduces
  const auto budget = std::chrono::seconds(20);
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  for (; runs < 5000 && std::chrono::steady_clock::now() - start < budget; ++runs) {
    const std::string& seed = seeds[static_cast<size_t>(runs) % seeds.size()];
    EXPECT_EQ(RunTarget(Mutate(seed, seeds, rng)), 0);
  }
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace nimbra::fuzz
