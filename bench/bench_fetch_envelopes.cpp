// FetchEnvelopes over a large mailbox of the private test Dovecot, against the floor of the
// same UID FETCH read and framed but not parsed. Messages: NIMBRA_BENCH_MESSAGES (50,000).
// Reports throughput and the process's peak resident memory.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "backend/mailclient/imap/message_data.h"
#include "backend/mailclient/imap/response_reader.h"
#include "backend/mailclient/imap_client.h"
#include "backend/mailclient/net/connection.h"
#include "bench_mailbox.h"
#include "bench_memory.h"
#include "support/dovecot_server.h"

namespace nimbra {
namespace {

using testing::DovecotServer;
using testing::TestMailbox;

int MessageCount() {
  const char* env = std::getenv("NIMBRA_BENCH_MESSAGES");
  return env ? std::atoi(env) : 50000;
}

const TestMailbox& Mailbox() {
  static TestMailbox box = [] {
    TestMailbox b = DovecotServer::Get().NewMailbox();
    bench::FillMaildir(b, "INBOX", MessageCount());
    // Dovecot indexes and caches the new files on the first full fetch; both measurements
    // below start warm.
    IMAPClient warm;
    if (!warm.Connect(Context(), b.ImapConfig()) || !warm.FetchEnvelopes(Context(), "INBOX", 0)) {
      std::abort();
    }
    (void)warm.Disconnect();
    return b;
  }();
  return box;
}

void BM_FetchEnvelopes(benchmark::State& state) {
  const TestMailbox& box = Mailbox();
  IMAPClient client;
  if (!client.Connect(Context(), box.ImapConfig())) std::abort();
  size_t envelopes = 0;
  bench::ResetPeakRss();
  for (auto _ : state) {
    auto got = client.FetchEnvelopes(Context(), "INBOX", 0);
    if (!got) std::abort();
    envelopes = got->envelopes.size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["messages"] = static_cast<double>(envelopes);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(envelopes), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
  (void)client.Disconnect();
}

// The same command, read off the wire and framed by literal lengths, nothing parsed or kept.
void BM_RawUidFetchFloor(benchmark::State& state) {
  const TestMailbox& box = Mailbox();
  Context ctx;
  auto conn = net::Connection::Dial(ctx, "127.0.0.1", DovecotServer::Get().ImapPort(), {});
  if (!conn) std::abort();
  imap::ResponseReader reader(**conn, {});
  auto until = [&](const std::string& tag) {
    for (;;) {
      auto r = reader.Next(ctx);
      if (!r) std::abort();
      if (r->starts_with(tag + " ")) return;
    }
  };
  if (!reader.Next(ctx)) std::abort();  // greeting
  (void)(*conn)->Write(ctx, fmt::format("a LOGIN {} {}\r\n", box.User(), box.Password()));
  until("a");
  (void)(*conn)->Write(ctx, "b SELECT INBOX\r\n");
  until("b");
  std::string items = "UID FLAGS ENVELOPE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (";
  for (size_t i = 0; i < imap::kClassificationHeaders.size(); ++i) {
    if (i) items += ' ';
    items += imap::kClassificationHeaders[i];
  }
  items += ")]";
  size_t bytes = 0;
  bench::ResetPeakRss();
  for (auto _ : state) {
    (void)(*conn)->Write(ctx, "c UID FETCH 1:* (" + items + ")\r\n");
    bytes = 0;
    for (;;) {
      auto r = reader.Next(ctx);
      if (!r) std::abort();
      bytes += r->size();
      if (r->starts_with("c ")) break;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(MessageCount()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}

BENCHMARK(BM_RawUidFetchFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FetchEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
