// Security analysis of a typical message (30 links, a ZIP and an office document on disk, a
// listed sending server whose SPF runs through an include) with DNS answered locally by the
// tests' dnsmasq; and the same message while the resolver never answers, which costs the
// blocklist's time limit (real time).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "backend/platform/dns_resolver.h"
#include "backend/services/security_analyzer.h"
#include "support/child_process.h"
#include "support/dns_server.h"
#include "support/silent_dns_server.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using testing::DnsServer;
using testing::DnsZone;

DnsZone Zone() {
  DnsZone zone;
  zone.local_domains = {"rep.mailspike.net"};
  zone.hosts = {{"9.2.0.192.rep.mailspike.net", "127.0.0.13"}};
  zone.txt = {{"sender.test", "v=spf1 include:esp.test ~all"},
              {"esp.test", "v=spf1 ip4:198.51.100.0/24 a:mail.esp.test -all"}};
  return zone;
}

// Builds the message, its two attachments and its raw headers once; Shared keeps the result for
// both benchmarks.
struct Fixture {
  testing::TempDir dir;
  MessageDTO message;
  std::vector<AttachmentDTO> attachments;
  std::string headers;

  Fixture() {
    // photos.zip gets 20 entries of 1,000 bytes each. letter.docx is a ZIP with a content-types
    // part and a document part of 5,000 × 4 = 20,000 bytes.
    testing::ChildProcess python(
        {"/usr/bin/python3", "-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1] + '/photos.zip', 'w') as z:\n"
         "    for i in range(20): z.writestr('holiday/img%02d.jpg' % i, b'x' * 1000)\n"
         "with zipfile.ZipFile(sys.argv[1] + '/letter.docx', 'w') as z:\n"
         "    z.writestr('[Content_Types].xml', b'<Types>' + b'<Default/>' * 200 + b'</Types>')\n"
         "    z.writestr('word/document.xml', b'<w/>' * 5000)\n",
         dir.Path().string()});
    // Blocks until the child has written both files, since the attachments below point at them
    // through file_path.
    python.WaitForExit();
    message.id = 1;
    message.from = {.name = "Newsletter", .address = "news@sender.test"};
    message.reply_to = std::vector<AddressDTO>{{.name = "", .address = "help@sender.test"}};
    std::string html = "<html><body><table>";
    // Thirty rows with one link each. Rows 9, 19 and 29 (i % 10 == 9) link to the shortener bit.ly
    // and the other 27 to shop.example, all with query parameters. The & is written as &amp;, as
    // it would be inside an HTML attribute.
    for (int i = 0; i < 30; ++i) {
      const std::string n = std::to_string(i);
      html += "<tr><td><p>Paragraph " + n + " with some text about the offer.</p><a href=\"" +
              (i % 10 == 9 ? "https://bit.ly/x" + n : "https://www.shop.example/item/" + n) +
              "?utm_source=mail&amp;id=" + n + "\"><span>Item " + n + "</span></a></td></tr>";
    }
    message.body_html = html + "</table></body></html>";
    attachments = {
        {.id = 1,
         .message_id = 1,
         .filename = "photos.zip",
         .content_type = "application/zip",
         .size = 20000,
         .content_id = "",
         .is_inline = false,
         .file_path = (dir.Path() / "photos.zip").string()},
        {.id = 2,
         .message_id = 1,
         .filename = "letter.docx",
         .content_type = "application/docx",
         .size = 20000,
         .content_id = "",
         .is_inline = false,
         .file_path = (dir.Path() / "letter.docx").string()},
    };
    headers =
        "Return-Path: <bounce@sender.test>\r\n"
        "Received: from mx.example.org (10.0.0.2) by store.example.org\r\n"
        "Received: from out.sender.test (out.sender.test [192.0.2.9])\r\n\tby mx.example.org\r\n"
        "From: Newsletter <news@sender.test>\r\nSubject: Offers\r\n";
  }
};

// Built on the first call, inside Analyze but before the timed loop, so the Python run and the
// HTML building are never measured.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Analyze(benchmark::State& state, const std::string& servers) {
  Fixture& f = Shared();
  // Each benchmark gets its own resolver aimed at its own server, and the logger's sink drops
  // every line.
  DnsResolver resolver(servers);
  auto logger = std::make_shared<Logger>(LogLevel::Error, Logger::Format::Json, false,
                                         [](std::string_view) {});
  SecurityAnalyzer analyzer(logger, resolver);
  size_t warnings = 0;
  for (auto _ : state) {
    auto result = analyzer.AnalyzeMessage(Context(), f.message, f.attachments, f.headers);
    // Only the last iteration's count is kept; every iteration analyses the same input.
    warnings = result.warnings.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["warnings"] = static_cast<double>(warnings);
}

void BM_AnalyzeTypicalMessage(benchmark::State& state) {
  // Started on the first run of this benchmark and kept for the rest of the process.
  static DnsServer dns(Zone());
  Analyze(state, dns.Address());
}
BENCHMARK(BM_AnalyzeTypicalMessage)->Unit(benchmark::kMillisecond);

void BM_AnalyzeWithSilentResolver(benchmark::State& state) {
  static testing::SilentDnsServer silent;
  Analyze(state, silent.Address());
}
// Five fixed iterations measured in real time: each analysis mostly waits out the blocklist's time
// limit rather than using the CPU.
BENCHMARK(BM_AnalyzeWithSilentResolver)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
