#include "backend/platform/dns_resolver.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

namespace nimbra {
namespace {

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<MxRecord> records;
};

void OnMx(void* arg, int status, int /*timeouts*/, unsigned char* buf, int len) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  if (status != ARES_SUCCESS) return;
  ares_mx_reply* head = nullptr;
  answer->status = ares_parse_mx_reply(buf, len, &head);
  for (ares_mx_reply* mx = head; mx != nullptr; mx = mx->next) {
    std::string host = mx->host ? mx->host : "";
    while (!host.empty() && host.back() == '.') host.pop_back();
    answer->records.push_back({mx->priority, std::move(host)});
  }
  if (head) ares_free_data(head);
}

// Owns one c-ares channel.
struct Channel {
  ares_channel channel = nullptr;
  ~Channel() {
    if (channel) ares_destroy(channel);
  }
};

}  // namespace

Result<std::vector<MxRecord>> DnsResolver::LookupMX(const Context& ctx, std::string_view domain,
                                                    std::chrono::milliseconds limit) const {
  InitLibrary();
  auto [bounded, cancel] = Context::WithTimeout(ctx, limit);
  // Declared before the channel: destroying the channel calls back for a pending query.
  Answer answer;
  Channel ch;
  ares_options options{};
  options.timeout = static_cast<int>(std::max<int64_t>(limit.count(), 1));
  options.tries = 2;
  if (int rc = ares_init_options(&ch.channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
      rc != ARES_SUCCESS) {
    return Fail(std::string("dns: ") + ares_strerror(rc));
  }
  if (!servers_.empty()) {
    if (int rc = ares_set_servers_ports_csv(ch.channel, servers_.c_str()); rc != ARES_SUCCESS)
      return Fail(std::string("dns: servers: ") + ares_strerror(rc));
  }
  std::string name(domain);
  ares_query(ch.channel, name.c_str(), ns_c_in, ns_t_mx, OnMx, &answer);
  while (!answer.done) {
    if (bounded.Done()) {
      cancel();
      if (ctx.Done()) return Fail(ctx.Err());
      return Fail("dns: lookup timed out");
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch.channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds.push_back({socks[i], events, 0});
    }
    // Short slices, so that a cancelled context is noticed promptly.
    timeval max{0, 50 * 1000};
    timeval wait{};
    ares_timeout(ch.channel, &max, &wait);
    int ms = static_cast<int>(wait.tv_sec * 1000 + wait.tv_usec / 1000);
    int ready = poll(fds.data(), fds.size(), std::max(ms, 1));
    if (ready <= 0) {
      ares_process_fd(ch.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      continue;
    }
    for (const pollfd& p : fds) {
      ares_process_fd(ch.channel,
                      (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                      (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
    }
  }
  cancel();
  if (answer.status == ARES_ENODATA || answer.status == ARES_ENOTFOUND)
    return Fail("dns: no MX records");
  if (answer.status != ARES_SUCCESS)
    return Fail(std::string("dns: ") + ares_strerror(answer.status));
  std::stable_sort(
      answer.records.begin(), answer.records.end(),
      [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
  return answer.records;
}

}  // namespace nimbra
