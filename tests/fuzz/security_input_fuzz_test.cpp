// GCC has no libFuzzer: this driver feeds the security readers' fuzz target its seeds and a few
// thousand mutations of them (fixed random seed, so a failure reproduces), under the sanitizers of
// the test build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "security_input_fuzz.h"
#include "support/build_paths.h"

namespace nimbra {
namespace {

std::vector<std::string> SecuritySeeds() {
  std::vector<std::string> seeds;
  const std::filesystem::path dir = testing::SourceDir() / "tests/fuzz/corpus/security";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    seeds.push_back(text.str());
  }
  return seeds;
}

// Fragments that steer mutations towards the parser's interesting paths.
const std::vector<std::string> kSecurityTokens = {"PK\x03\x04",
                                                  "PK\x01\x02",
                                                  "PK\x05\x06",
                                                  "PK\x06\x06",
                                                  "Rar!\x1a\x07\x00",
                                                  "Rar!\x1a\x07\x01\x00",
                                                  "<a href=\"",
                                                  "</a>",
                                                  "http://",
                                                  "https://",
                                                  "xn--",
                                                  "@",
                                                  "[::1]",
                                                  ":8080",
                                                  "\\",
                                                  "Received: ",
                                                  "\r\n\t",
                                                  "Return-Path: <",
                                                  "192.0.2.1",
                                                  "\xD0\xB0",
                                                  std::string(1, '\0'),
                                                  std::string(8, '\xFF'),
                                                  std::string(4000, 'x')};

std::string MutateSecurityInput(std::string input, std::mt19937& rng) {
  auto pick = [&](size_t n) {
    return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  const int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    const size_t pos = pick(input.size() + 1);
    switch (pick(5)) {
      case 0:  // flip a byte
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1 + pick(255));
        break;
      case 1:  // insert a token
        input.insert(pos, kSecurityTokens[pick(kSecurityTokens.size())]);
        break;
      case 2:  // delete a range
        input.erase(pos, pick(64));
        break;
      case 3: {  // duplicate a range
        std::string range = input.substr(pos, pick(256));
        input.insert(pick(input.size() + 1), range);
        break;
      }
      default:  // truncate
        input.resize(pos);
    }
  }
  return input;
}

TEST(SecurityInputFuzzTest, SeedsAndMutationsNeverCrash) {
  const std::vector<std::string> seeds = SecuritySeeds();
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    nimbra::fuzz::FuzzSecurityInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  std::mt19937 rng(20240305);
  // The count bounds the run; the clock only cuts it short on a very slow machine.
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int runs = 0;
  for (; runs < 2000 && std::chrono::steady_clock::now() < stop_at; ++runs) {
    std::string input = MutateSecurityInput(seeds[runs % seeds.size()], rng);
    nimbra::fuzz::FuzzSecurityInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  RecordProperty("runs", runs);
}

}  // namespace
}  // namespace nimbra
