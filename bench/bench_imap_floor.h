// What the IMAP benchmarks share: the warmed-up large inbox and the transfer floor, the same
// UID FETCH as FetchEnvelopes read off the wire and framed by literal lengths, nothing parsed or
// kept. Messages: NIMBRA_BENCH_MESSAGES (50,000).
#pragma once

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "backend/core/context.h"
#include "backend/mailclient/imap/message_data.h"
#include "backend/mailclient/imap/response_reader.h"
#include "backend/mailclient/imap_client.h"
#include "backend/mailclient/net/connection.h"
#include "bench_mailbox.h"
#include "bench_memory.h"
#include "support/dovecot_server.h"

namespace nimbra::bench {

inline int MessageCount() {
  const char* env = std::getenv("NIMBRA_BENCH_MESSAGES");
  return env ? std::atoi(env) : 50000;
}

// The benchmark's inbox of MessageCount() messages, filled once per process.
inline const testing::TestMailbox& Mailbox() {
  static testing::TestMailbox box = [] {
    testing::TestMailbox b = testing::DovecotServer::Get().NewMailbox();
    FillMaildir(b, "INBOX", MessageCount());
    // Dovecot indexes and caches the new files on the first full fetch; every measurement
    // starts warm.
    IMAPClient warm;
    if (!warm.Connect(Context(), b.ImapConfig()) || !warm.FetchEnvelopes(Context(), "INBOX", 0)) {
      std::abort();
    }
    (void)warm.Disconnect();
    return b;
  }();
  return box;
}

// `select` is the SELECT command's arguments ("INBOX" or "INBOX (CONDSTORE)").
inline void RawUidFetchFloor(benchmark::State& state, const std::string& select) {
  const testing::TestMailbox& box = Mailbox();
  Context ctx;
  auto conn = net::Connection::Dial(ctx, "127.0.0.1", testing::DovecotServer::Get().ImapPort(), {});
  if (!conn) std::abort();
  imap::ResponseReader reader(**conn, {});
  size_t bytes = 0;
  auto until = [&](const std::string& tag) {
    for (;;) {
      auto r = reader.Next(ctx);
      if (!r) std::abort();
      bytes += r->text.size();
      for (const auto& literal : r->literals) bytes += literal.size();
      if (r->text.starts_with(tag + " ")) return;
    }
  };
  if (!reader.Next(ctx)) std::abort();  // greeting
  (void)(*conn)->Write(ctx, fmt::format("a LOGIN {} {}\r\n", box.User(), box.Password()));
  until("a");
  (void)(*conn)->Write(ctx, fmt::format("b SELECT {}\r\n", select));
  until("b");
  std::string items = "UID FLAGS ENVELOPE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (";
  for (size_t i = 0; i < imap::kClassificationHeaders.size(); ++i) {
    if (i) items += ' ';
    items += imap::kClassificationHeaders[i];
  }
  items += ' ';
  items += imap::kThreadingHeader;
  items += ")]";
  ResetPeakRss();
  for (auto _ : state) {
    bytes = 0;
    (void)(*conn)->Write(ctx, fmt::format("c UID FETCH 1:* ({})\r\n", items));
    until("c");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(MessageCount()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

}  // namespace nimbra::bench
