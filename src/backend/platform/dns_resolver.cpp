/*
 * Runs one DNS query per call on a fresh c-ares channel and parses the answer into MX, A or TXT
 * results. Query is the shared engine: it sets up the channel with the time limit, sends the
 * query, then polls the channel's sockets in slices of at most 50 ms until the callback marks the
 * Answer done or the bounded context ends. The three Lookup methods only choose the record type,
 * parse the raw packet Query returns, and free the c-ares reply list. Nothing is shared between
 * calls except the once-only library initialisation.
 */
#include "backend/platform/dns_resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace nimbra {
namespace {

void InitLibrary() {
  static std::once_flag once;
  // std::call_once runs the initialisation once per process even when several threads start
  // look-ups at the same time.
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::string packet;
};

// Called by c-ares when the query finishes, fails or its channel is destroyed; the packet is
// copied because `buf` belongs to c-ares and is only valid during the call.
void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* buf, int len) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  // On any failure `packet` stays empty and only `status` tells what happened.
  if (status == ARES_SUCCESS && buf != nullptr && len > 0)
    answer->packet.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

// Owns one c-ares channel.
struct Channel {
  ares_channel channel = nullptr;
  // A channel whose init failed stays null and is not destroyed.
  ~Channel() {
    if (channel) ares_destroy(channel);
  }
};

// c-ares parsers take unsigned bytes; this reinterprets the packet's storage without copying it.
const unsigned char* Bytes(const std::string& packet) {
  return reinterpret_cast<const unsigned char*>(packet.data());
}

}  // namespace

Result<std::string> DnsResolver::Query(const Context& ctx, std::string_view name, int type,
                                       std::chrono::milliseconds limit,
                                       std::string_view what) const {
  InitLibrary();
  // `bounded` ends at `limit` or when `ctx` ends, whichever comes first; cancel is called on every
  // path that leaves the loop.
  auto [bounded, cancel] = Context::WithTimeout(ctx, limit);
  // Declared before the channel: destroying the channel calls back for a pending query.
  Answer answer;
  // ares_destroy in ~Channel runs OnAnswer for a query still pending, so `answer` must be declared
  // earlier and therefore still exist when the channel goes away.
  Channel ch;
  ares_options options{};
  // ARES_OPT_TIMEOUTMS makes this a per-try timeout in milliseconds; a zero limit becomes 1 ms so
  // c-ares is never given 0.
  options.timeout = static_cast<int>(std::max<int64_t>(limit.count(), 1));
  options.tries = 2;
  if (int rc = ares_init_options(&ch.channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
      rc != ARES_SUCCESS) {
    return Fail(std::string("dns: ") + ares_strerror(rc));
  }
  if (!servers_.empty()) {
    // The given server list replaces the system's for this channel only.
    if (int rc = ares_set_servers_ports_csv(ch.channel, servers_.c_str()); rc != ARES_SUCCESS)
      return Fail(std::string("dns: servers: ") + ares_strerror(rc));
  }
  std::string query(name);
  ares_query(ch.channel, query.c_str(), ns_c_in, type, OnAnswer, &answer);
  while (!answer.done) {
    if (bounded.Done()) {
      cancel();
      // A context that ended on its own returns its own error; otherwise the end came from `limit`
      // and is reported as a time-out.
      if (ctx.Done()) return Fail(ctx.Err());
      return Fail("dns: lookup timed out");
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    // The bitmask marks which of the returned sockets c-ares wants to read from or write to; only
    // those go into the poll set.
    int bits = ares_getsock(ch.channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds.push_back({socks[i], events, 0});
    }
    // Short slices, so that a cancelled context or the limit is noticed promptly.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        bounded.Remaining(std::chrono::milliseconds(50)));
    // The slice is the time left, clamped to 1..50 ms and given in microseconds, e.g. 30 ms left
    // gives 30000 µs.
    timeval max{0, static_cast<suseconds_t>(std::clamp<int64_t>(left.count(), 1, 50) * 1000)};
    timeval wait{};
    // c-ares lowers the wait to its own next retry time if that comes sooner, e.g. a retry due in
    // 10 ms with 30 ms left gives a 10 ms wait.
    ares_timeout(ch.channel, &max, &wait);
    int ms = static_cast<int>(wait.tv_sec * 1000 + wait.tv_usec / 1000);
    // At least 1 ms, so a zero wait does not make poll return at once and spin.
    int ready = poll(fds.data(), fds.size(), std::max(ms, 1));
    if (ready <= 0) {
      // Passing no socket lets c-ares handle expired tries and send retries; a poll error takes
      // the same path.
      ares_process_fd(ch.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      continue;
    }
    for (const pollfd& p : fds) {
      // Errors and hang-ups are passed as readable so c-ares reads the socket and notices the
      // broken connection.
      ares_process_fd(ch.channel,
                      (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                      (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
    }
  }
  cancel();
  // Both "the name has no records of this type" and "the name does not exist" give the same "no
  // ... records" text.
  if (answer.status == ARES_ENODATA || answer.status == ARES_ENOTFOUND)
    return Fail("dns: no " + std::string(what) + " records");
  if (answer.status != ARES_SUCCESS)
    return Fail(std::string("dns: ") + ares_strerror(answer.status));
  return std::move(answer.packet);
}

Result<std::vector<MxRecord>> DnsResolver::LookupMX(const Context& ctx, std::string_view domain,
                                                    std::chrono::milliseconds limit) const {
  NIMBRA_ASSIGN_OR_RETURN(std::string packet, Query(ctx, domain, ns_t_mx, limit, "MX"));
  ares_mx_reply* head = nullptr;
  // The parser allocates a linked list that ares_free_data releases once the records are copied
  // out.
  if (int rc = ares_parse_mx_reply(Bytes(packet), static_cast<int>(packet.size()), &head);
      rc != ARES_SUCCESS) {
    return Fail(rc == ARES_ENODATA ? "dns: no MX records"
                                   : std::string("dns: ") + ares_strerror(rc));
  }
  std::vector<MxRecord> records;
  for (ares_mx_reply* mx = head; mx != nullptr; mx = mx->next) {
    std::string host = mx->host ? mx->host : "";
    while (!host.empty() && host.back() == '.') host.pop_back();
    records.push_back({mx->priority, std::move(host)});
  }
  ares_free_data(head);
  // Lowest preference first, equal ones in the server's order. An insertion sort: the list is a
  // handful of names, and std::stable_sort's temporary buffer is deprecated under C++23.
  for (size_t i = 1; i < records.size(); ++i) {
    // Swaps only on a strictly lower preference, so the sort is stable: preferences 20, 10a, 10b
    // end as 10a, 10b, 20.
    for (size_t j = i; j > 0 && records[j].preference < records[j - 1].preference; --j) {
      std::swap(records[j], records[j - 1]);
    }
  }
  return records;
}

Result<std::vector<std::string>> DnsResolver::LookupHost(const Context& ctx, std::string_view name,
                                                         std::chrono::milliseconds limit) const {
  NIMBRA_ASSIGN_OR_RETURN(std::string packet, Query(ctx, name, ns_t_a, limit, "address"));
  // More than any real answer holds; the parser stops there.
  ares_addrttl addrs[64];
  // In: the room in `addrs`; out: the number of addresses the parser wrote.
  int count = 64;
  if (int rc = ares_parse_a_reply(Bytes(packet), static_cast<int>(packet.size()), nullptr, addrs,
                                  &count);
      rc != ARES_SUCCESS) {
    return Fail(rc == ARES_ENODATA ? "dns: no address records"
                                   : std::string("dns: ") + ares_strerror(rc));
  }
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char text[INET_ADDRSTRLEN] = {};
    // An address that cannot be converted is skipped; if none is left the look-up fails below.
    if (inet_ntop(AF_INET, &addrs[i].ipaddr, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  if (out.empty()) return Fail("dns: no address records");
  return out;
}

Result<std::vector<std::string>> DnsResolver::LookupTXT(const Context& ctx, std::string_view name,
                                                        std::chrono::milliseconds limit) const {
  NIMBRA_ASSIGN_OR_RETURN(std::string packet, Query(ctx, name, ns_t_txt, limit, "TXT"));
  ares_txt_ext* head = nullptr;
  if (int rc = ares_parse_txt_reply_ext(Bytes(packet), static_cast<int>(packet.size()), &head);
      rc != ARES_SUCCESS) {
    return Fail(rc == ARES_ENODATA ? "dns: no TXT records"
                                   : std::string("dns: ") + ares_strerror(rc));
  }
  std::vector<std::string> out;
  for (ares_txt_ext* txt = head; txt != nullptr; txt = txt->next) {
    // A record longer than 255 bytes arrives as several strings; they form one text.
    if (txt->record_start || out.empty()) out.emplace_back();
    out.back().append(reinterpret_cast<const char*>(txt->txt), txt->length);
  }
  ares_free_data(head);
  if (out.empty()) return Fail("dns: no TXT records");
  return out;
}

}  // namespace nimbra
