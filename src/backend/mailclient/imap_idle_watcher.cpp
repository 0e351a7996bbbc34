#include "backend/mailclient/imap_idle_watcher.h"

#include <random>

#include <fmt/format.h>

#include "backend/mailclient/imap/session.h"
#include "backend/mailclient/imap_client.h"
#include "backend/mailclient/quote.h"
#include "backend/mailclient/transport_policy.h"

namespace nimbra {
namespace {

constexpr auto kGoodbyeTimeout = std::chrono::seconds(5);
// Inactivity time-out of every command of the watcher's connection when the configuration sets
// none; the IDLE wait itself is bounded by the refresh timer instead.
constexpr auto kCommandTimeout = std::chrono::seconds(15);

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

IMAPIdleWatcher::IMAPIdleWatcher(ConfigFn config_fn, ChangeFn on_change,
                                 std::shared_ptr<Logger> logger, ErrorFn on_error, Timing timing)
    : config_fn_(std::move(config_fn)),
      on_change_(std::move(on_change)),
      logger_(logger ? std::move(logger) : DefaultLogger()),
      timing_(timing),
      on_error_(std::move(on_error)) {}

void IMAPIdleWatcher::SetOnError(ErrorFn on_error) {
  std::lock_guard lock(mu_);
  on_error_ = std::move(on_error);
}

void IMAPIdleWatcher::Start(const Context& ctx) {
  std::mt19937_64 rng(std::random_device{}());
  auto delay = timing_.first_delay;
  while (!ctx.Done()) {
    Error err = RunOnce(ctx);
    if (ctx.Done()) return;
    ErrorFn on_error;
    {
      std::lock_guard lock(mu_);
      on_error = on_error_;
    }
    if (on_error) on_error(err);
    if (is(err, ErrIdleNotSupported)) {
      // Retrying cannot help; stay parked until the owner stops us.
      SleepFor(ctx, std::chrono::hours(24 * 365 * 100));
      return;
    }
    logger_->Warn("IDLE watcher error, reconnecting",
                  {{"backoff", DurationText(delay)}, {"error", err}});
    // Spread reconnections of many accounts: up to half the delay again, at random.
    std::uniform_int_distribution<int64_t> jitter(0, std::max<int64_t>(delay.count() / 2 - 1, 0));
    if (!SleepFor(ctx, delay + std::chrono::milliseconds(jitter(rng)))) return;
    // Never reset, also not after a long healthy cycle: a flapping server stays slowed down.
    delay = std::min(delay * 2, timing_.max_delay);
  }
}

Error IMAPIdleWatcher::RunOnce(const Context& ctx) {
  auto config = config_fn_();
  if (!config) return wrap("get config", config.error());
  auto security = imap::ParseSecurity(config->security);
  if (!security) return Error("unsupported security type " + Quoted(config->security));
  const std::chrono::milliseconds io_timeout =
      config->timeout.count() > 0 ? config->timeout : std::chrono::milliseconds(kCommandTimeout);
  if (auto allowed = CheckTransportAllowed(*config); !allowed) return wrap("dial", allowed.error());
  auto dialed = imap::Session::Dial(ctx, config->host, config->port, *security, io_timeout,
                                    config->trusted_cert_sha256);
  if (!dialed) return wrap("dial", dialed.error());
  std::unique_ptr<imap::Session> session = std::move(*dialed);
  const std::string host = config->host;

  // Whatever ends the cycle, say goodbye on a context of our own: ctx may be cancelled already.
  struct Goodbye {
    imap::Session& session;
    ~Goodbye() {
      auto [bye_ctx, cancel] = Context::WithTimeout(Context(), kGoodbyeTimeout);
      (void)session.Logout(bye_ctx);
      (void)session.Close();
      cancel();
    }
  } goodbye{*session};

  if (auto auth = ImapAuthenticate(ctx, *session, *config); !auth) return wrap("auth", auth.error());
  if (!session->HasCapability("IDLE")) {
    logger_->Warn("server does not support IDLE", {{"host", host}});
    return Error(ErrIdleNotSupported);
  }
  if (auto selected = session->Execute(ctx, imap::CommandBuilder("SELECT").Mailbox("INBOX").Build());
      !selected)
    return wrap("select INBOX", selected.error());
  logger_->Info("IDLE watcher connected", {{"host", host}});
  on_change_();

  // The one-slot change queue: any number of reports before the next check make one signal.
  bool change_pending = false;
  auto watch = [&change_pending](imap::UntaggedResponse& r) -> Status {
    if (std::holds_alternative<imap::ExistsData>(r.data) ||
        std::holds_alternative<imap::FlagsData>(r.data))
      change_pending = true;
    return {};
  };
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    if (auto started = session->StartIdle(ctx, watch); !started) {
      if (ctx.Done()) return ctx.Err();
      return wrap("start IDLE", started.error());
    }
    auto [timer, stop_timer] = Context::WithTimeout(ctx, timing_.refresh);
    Status waited;
    while (!change_pending && waited) waited = session->ReadIdle(timer, watch);
    stop_timer();
    if (ctx.Done()) {
      auto [bye_ctx, cancel] = Context::WithTimeout(Context(), kGoodbyeTimeout);
      if (auto ended = session->EndIdle(bye_ctx, nullptr); !ended)
        logger_->Debug("close IDLE on shutdown", {{"error", ended.error()}});
      cancel();
      return ctx.Err();
    }
    if (!change_pending) {
      if (!timer.Done()) return wrap("idle", waited.error());  // the connection failed
      if (auto ended = session->EndIdle(ctx, watch); !ended)
        return wrap("close IDLE for keep-alive", ended.error());
      logger_->Debug("IDLE keep-alive refresh", {{"host", host}});
      // A change reported while leaving IDLE is handled on the next pass.
      continue;
    }
    if (auto ended = session->EndIdle(ctx, watch); !ended)
      return wrap("close IDLE after change", ended.error());
    // Reports that arrived up to here are covered by the call below.
    change_pending = false;
    logger_->Info("IDLE watcher detected mailbox change", {{"host", host}});
    on_change_();
  }
}

}  // namespace nimbra
