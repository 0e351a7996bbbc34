// FetchEnvelopes over a large mailbox of the private test Dovecot, against the floor of the
// same UID FETCH read and framed but not parsed. Messages: NIMBRA_BENCH_MESSAGES (50,000).
// Reports throughput and the process's peak resident memory.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "backend/mailclient/imap_client.h"
#include "bench_imap_floor.h"
#include "bench_memory.h"

namespace nimbra {
namespace {

using bench::Mailbox;
using bench::MessageCount;
using testing::TestMailbox;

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

void BM_RawUidFetchFloor(benchmark::State& state) { bench::RawUidFetchFloor(state, "INBOX"); }

BENCHMARK(BM_RawUidFetchFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FetchEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
