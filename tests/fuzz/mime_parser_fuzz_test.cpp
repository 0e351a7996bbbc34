// GCC has no libFuzzer: this driver feeds the fuzz target its seeds and a few thousand mutations
// of them (fixed random seed, so a failure reproduces), under the sanitizers of the test build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mime_parser_fuzz.h"
#include "support/build_paths.h"

namespace nimbra {
namespace {

std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  const std::filesystem::path dir = testing::SourceDir() / "tests/fuzz/corpus/mime";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    seeds.push_back(text.str());
  }
  return seeds;
}

// Fragments that steer mutations towards the parser's interesting paths.
const std::vector<std::string> kTokens = {
    "\r\n", "\r\n\r\n", "\n\n", "--b1", "--b1--", "--outer\r\n", "Content-Type: multipart/mixed; boundary=b1\r\n",
    "Content-Type: text/plain; charset=", "Content-Transfer-Encoding: base64\r\n",
    "Content-Transfer-Encoding: quoted-printable\r\n", "Content-Disposition: attachment; filename*=",
    "=?UTF-8?B?", "=?iso-8859-1?Q?", "?=", "=", "<", ">", "\"", ";", ":", std::string(1, '\0'),
    std::string(4000, 'x'), "\xC3", "\xFF\xFE"};

std::string Mutate(std::string input, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    const size_t pos = pick(input.size() + 1);
    switch (pick(5)) {
      case 0:  // flip a byte
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1 + pick(255));
        break;
      case 1:  // insert a token
        input.insert(pos, kTokens[pick(kTokens.size())]);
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

TEST(MimeParserFuzzTest, SeedsAndMutationsNeverCrashOrFailWithoutContext) {
  const std::vector<std::string> seeds = Seeds();
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    nimbra::fuzz::FuzzParseMessage(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  std::mt19937 rng(20240305);
  // The count bounds the run; the clock only cuts it short on a very slow machine.
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int runs = 0;
  for (; runs < 6000 && std::chrono::steady_clock::now() < stop_at; ++runs) {
    std::string input = Mutate(seeds[runs % seeds.size()], rng);
    nimbra::fuzz::FuzzParseMessage(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  RecordProperty("runs", runs);
}

}  // namespace
}  // namespace nimbra
