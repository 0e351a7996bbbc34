// Message parsing and composition on mail of everyday shapes: a short text message, a newsletter
// with plain and HTML parts, and a message with a 1 MiB attachment.
#include <benchmark/benchmark.h>

#include <string>

#include "backend/mailclient/mime_builder.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/mailclient/mime_text.h"

namespace nimbra {
namespace {

// Text and HTML bodies grow by whole lines until they reach at least the asked size, so they may
// overshoot by one line; zero sizes leave a body empty or add no attachment.
OutgoingMessage Shaped(size_t text_bytes, size_t html_bytes, size_t attachment_bytes) {
  OutgoingMessage m;
  m.from_name = "J\xC3\xB6rg Sender";
  m.from_address = "joerg@example.com";
  m.to = {{"Ann", "ann@example.org"}, {"", "bob@example.org"}};
  m.subject = "Quarterly figures \xE2\x80\x93 please review";
  std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, caf\xC3\xA9.\n";
  while (m.text_body.size() < text_bytes) m.text_body += line;
  while (m.html_body.size() < html_bytes) m.html_body += "<p>" + line + "</p>";
  if (attachment_bytes > 0) {
    std::string data(attachment_bytes, '\0');
    // Fills the attachment with varied bytes instead of zeros: only the low eight bits of the
    // product are kept, so i = 0, 1, 2 give 7, 138, 13.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
    m.attachments = {{"figures.xlsx", "application/octet-stream", std::move(data), false, ""}};
  }
  return m;
}

// Built once on first call; the index must be 0, 1 or 2, which DenseRange(0, 2) keeps it to.
const OutgoingMessage& Case(int64_t index) {
  static const OutgoingMessage cases[] = {
      Shaped(2'000, 0, 0), Shaped(20'000, 80'000, 0), Shaped(4'000, 0, 1 << 20)};
  return cases[index];
}

void BM_ParseMessage(benchmark::State& state) {
  // Composed once before the loop, so only parsing is timed.
  const std::string raw = BuildMIMEMessage(Case(state.range(0)))->bytes;
  for (auto _ : state) {
    auto body = ParseMessage(raw);
    benchmark::DoNotOptimize(body);
  }
  // Each iteration counts as one pass over the whole raw message.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ParseMessage)->DenseRange(0, 2);

void BM_BuildMIMEMessage(benchmark::State& state) {
  const OutgoingMessage& message = Case(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    auto built = BuildMIMEMessage(message);
    // Only the last build's size feeds the throughput figure below.
    bytes = built->bytes.size();
    benchmark::DoNotOptimize(built);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildMIMEMessage)->DenseRange(0, 2);

void BM_ExtractPreview(benchmark::State& state) {
  // Previews the newsletter's text body, about 20,000 bytes.
  const std::string& text = Case(1).text_body;
  for (auto _ : state) benchmark::DoNotOptimize(ExtractPreview(text, kPreviewLength));
}
BENCHMARK(BM_ExtractPreview);

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
