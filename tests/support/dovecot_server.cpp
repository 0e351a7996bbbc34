/*
 * Runs one Dovecot instance per test binary for the IMAP and POP3 tests. On first use, Get builds
 * it in a fresh temporary directory: a passwd-file of prepared users, an oauth2 passdb backed by a
 * local HTTP introspection endpoint, and plain and TLS listeners on loopback. It then forks
 * dovecot and polls until IMAP answers. NewMailbox hands out those users as TestMailbox values
 * that point back at the server; each mailbox lazily opens an IMAP session of its own, which
 * Append and Command use under a lock to seed messages and folders. The destructor stops Dovecot,
 * then the endpoint, and removes the directory unless NIMBRA_KEEP_DOVECOT is set.
 */
#include "support/dovecot_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "backend/core/context.h"
#include "backend/mailclient/imap/command_builder.h"
#include "backend/mailclient/imap/session.h"
#include "support/loopback_socket.h"
#include "support/test_ca.h"

namespace nimbra::testing {
namespace {

// Truncates any earlier contents, and throws when the stream has failed after the write.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, because the iterator range is then empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr auto kFixtureTimeout = std::chrono::seconds(30);
constexpr int kPreparedUsers = 400;

// The password includes the process id, so each test binary's users have passwords of their own.
std::string UserPassword(int n) { return fmt::format("secret-{}-{}", n, getpid()); }

}  // namespace

// Binds an ephemeral loopback port, closes the socket and returns the number for a server to
// claim.
int FreePort() {
  LoopbackSocket socket = BindLoopback(SOCK_STREAM);
  close(socket.fd);
  return socket.port;
}

// The introspection endpoint of the oauth2 passdb: Dovecot POSTs "token=..." and learns the user.
struct DovecotServer::OAuthEndpoint {
  // The server answers Dovecot's introspection POSTs; `tokens` is filled by IssueToken and guarded
  // by `mu`.
  httplib::Server server;
  std::thread thread;
  std::mutex mu;
  std::map<std::string, std::string> tokens;  // token -> user
  // stop() makes listen_after_bind return, so the join cannot block.
  ~OAuthEndpoint() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

// Copies of a TestMailbox share one Link through a shared_ptr, and `mu` serializes their use of
// its single session.
struct TestMailbox::Link {
  std::mutex mu;
  std::unique_ptr<imap::Session> session;
};

DovecotServer& DovecotServer::Get() {
  // A function-local static is built on the first Get, and its initialization is thread-safe.
  static DovecotServer server;  // stopped by its destructor when the binary exits
  return server;
}

DovecotServer::DovecotServer() {
  try {
    Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start the test Dovecot: %s\n", e.what());
    std::abort();
  }
}

// Dovecot gets SIGTERM and is reaped first; only then is the introspection endpoint shut down.
DovecotServer::~DovecotServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  oauth_.reset();
  if (std::getenv("NIMBRA_KEEP_DOVECOT") != nullptr) {
    std::fprintf(stderr, "test Dovecot kept in %s\n", dir_.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void DovecotServer::Start() {
  const TestCA& ca = TestCA::Get();
  std::string templ = (std::filesystem::temp_directory_path() / "nimbra-dovecot-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why it is given the string's own buffer.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  using std::filesystem::perms;
  // Mail processes run as the dovecot user (Dovecot refuses root for mail access).
  std::filesystem::permissions(dir_, perms::owner_all | perms::group_read | perms::group_exec |
                                         perms::others_read | perms::others_exec);
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "mail");
  // The mail root is writable by everyone, so mail processes running as the dovecot user can
  // create each user's maildir.
  std::filesystem::permissions(dir_ / "mail", perms::all);
  config_ = dir_ / "dovecot.conf";
  users_file_ = dir_ / "users";
  // Dovecot re-reads the passwd-file at most once a second, so users made on demand could be
  // unknown for a moment: the users exist from the start and NewMailbox hands them out.
  std::string users;
  // Each line has the form "user1:{PLAIN}secret-1-<pid>"; the doubled braces print single braces.
  for (int i = 1; i <= kPreparedUsers; ++i)
    users += fmt::format("user{}:{{PLAIN}}{}\n", i, UserPassword(i));
  WriteFile(users_file_, users);

  oauth_ = std::make_unique<OAuthEndpoint>();
  // The endpoint's threads hold the endpoint itself, never the member that the destructor clears
  // while they are still winding down.
  OAuthEndpoint* endpoint = oauth_.get();
  // The token parameter is looked up in the map; an unknown token is answered with active false,
  // otherwise the answer names the user the token belongs to.
  endpoint->server.Post(
      "/introspect", [endpoint](const httplib::Request& req, httplib::Response& res) {
        std::string user;
        {
          std::lock_guard lock(endpoint->mu);
          auto it = endpoint->tokens.find(req.get_param_value("token"));
          if (it != endpoint->tokens.end()) user = it->second;
        }
        if (user.empty()) {
          res.set_content(R"({"active":false})", "application/json");
        } else {
          res.set_content(fmt::format(R"({{"active":true,"username":"{}"}})", user),
                          "application/json");
        }
      });
  // The keep-alive count of 1 lets each connection to the endpoint carry a single request.
  oauth_->server.set_keep_alive_max_count(1);
  // The port is bound before the listening thread starts, so it is known for oauth2.conf, and
  // connections wait in the backlog until listen begins.
  oauth_port_ = oauth_->server.bind_to_any_port("127.0.0.1");
  if (oauth_port_ <= 0) throw std::runtime_error("cannot bind the introspection endpoint");
  oauth_->thread = std::thread([endpoint] { endpoint->server.listen_after_bind(); });

  // These four ports are chosen now and written into the configuration below.
  imap_port_ = FreePort();
  imaps_port_ = FreePort();
  pop3_port_ = FreePort();
  pop3s_port_ = FreePort();
  WriteFile(dir_ / "oauth2.conf", fmt::format("introspection_mode = post\n"
                                              "introspection_url = http://127.0.0.1:{}/introspect\n"
                                              "force_introspection = yes\n"
                                              "username_attribute = username\n"
                                              "active_attribute = active\n"
                                              "active_value = true\n",
                                              oauth_port_));
  const std::string d = dir_.string();
  // fmt fills the named fields, and doubled braces become Dovecot's literal section braces.
  // Connections to kPlainHost get the fixed IMAP capability list in the `local` block.
  WriteFile(config_, fmt::format(R"(base_dir = {d}/run
state_dir = {d}/state
instance_name = nimbra-test-{pid}
listen = 127.0.0.1, {plain_host}
protocols = imap pop3
log_path = {d}/dovecot.log
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_failure_delay = 0
mail_fsync = never
auth_mechanisms = plain login xoauth2 oauthbearer
first_valid_uid = 1
mail_uid = dovecot
mail_gid = dovecot
mail_location = maildir:{d}/mail/%u
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/users
  mechanisms = plain login
}}
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {d}/oauth2.conf
}}
userdb {{
  driver = static
  args = uid=dovecot gid=dovecot home={d}/mail/%u allow_all_users=yes
}}
# Login processes that serve many connections and mail processes forked ahead of need, as
# production servers run: otherwise each connection waits for two processes to start, which
# measures the machine rather than the client.
service imap-login {{
  service_count = 0
  process_min_avail = 1
  inet_listener imap {{
    port = {imap}
  }}
  inet_listener imaps {{
    port = {imaps}
    ssl = yes
  }}
}}
service pop3-login {{
  service_count = 0
  process_min_avail = 1
  inet_listener pop3 {{
    port = {pop3}
  }}
  inet_listener pop3s {{
    port = {pop3s}
    ssl = yes
  }}
}}
service imap {{
  process_min_avail = 2
}}
local {plain_host} {{
  protocol imap {{
    imap_capability = IMAP4rev1 SASL-IR LITERAL+ IDLE UIDPLUS ENABLE
  }}
}}
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Drafts {{
    special_use = \Drafts
    auto = subscribe
  }}
  mailbox Sent {{
    special_use = \Sent
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \Trash
    auto = subscribe
  }}
  mailbox Junk {{
    special_use = \Junk
    auto = create
  }}
}}
)",
                                 fmt::arg("d", d), fmt::arg("pid", getpid()),
                                 fmt::arg("plain_host", kPlainHost),
                                 fmt::arg("cert", ca.ServerCertificate().cert.string()),
                                 fmt::arg("key", ca.ServerCertificate().key.string()),
                                 fmt::arg("imap", imap_port_), fmt::arg("imaps", imaps_port_),
                                 fmt::arg("pop3", pop3_port_), fmt::arg("pop3s", pop3s_port_)));

  // The parent's pid is taken before the fork, so the child can tell whether the parent died
  // before the death signal was set.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Dovecot goes down with this test binary, even when the binary crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent had already gone, PR_SET_PDEATHSIG would never fire, so the child exits
    // instead of starting an orphaned Dovecot.
    if (getppid() != parent) _exit(1);
    // The master's output goes to master.out, which is read back if start-up fails.
    FILE* log = std::fopen((dir_ / "master.out").c_str(), "w");
    if (log) {
      dup2(fileno(log), 1);
      dup2(fileno(log), 2);
    }
    // -F keeps Dovecot in the foreground, so pid_ is the master process that waitpid and SIGTERM
    // reach.
    execlp("dovecot", "dovecot", "-F", "-c", config_.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; the readiness loop then sees the child has exited.
    _exit(127);
  }
  pid_ = pid;

  // Ready when the IMAP port greets; bounded so that a broken setup fails instead of hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Each connection attempt gets its own 5-second bound inside the overall 20-second deadline.
    auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::seconds(5));
    auto session = imap::Session::Dial(ctx, "127.0.0.1", imap_port_, imap::Security::None);
    cancel();
    if (session) break;
    int status = 0;
    // WNOHANG checks whether Dovecot has already died, without blocking, so its logs can be
    // reported at once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("dovecot exited: " + ReadFile(dir_ / "master.out") +
                               ReadFile(dir_ / "dovecot.log"));
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("dovecot did not answer: " + session.error().Text());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // start-up poll, not a sync
  }
}

int DovecotServer::Doveadm(std::vector<std::string> args, std::string* output) const {
  // doveadm gets this instance's configuration, so it acts on the test server.
  args.insert(args.begin(), {"doveadm", "-c", config_.string()});
  return RunProgram(args, nullptr, output);
}

std::string DovecotServer::IssueToken(const std::string& user) {
  static std::atomic<int> counter{0};
  // The pid, a counter shared across calls and the user name make each token distinct.
  std::string token = fmt::format("tok-{}-{}-{}", getpid(), ++counter, user);
  std::lock_guard lock(oauth_->mu);
  oauth_->tokens[token] = user;
  return token;
}

TestMailbox DovecotServer::NewMailbox() {
  // The static counter hands out user1, user2 and so on in order across all calls, under a lock.
  static std::mutex mu;
  static int counter = 0;
  std::lock_guard lock(mu);
  TestMailbox box;
  box.server_ = this;
  ++counter;
  box.user_ = fmt::format("user{}", counter);
  box.password_ = UserPassword(counter);
  // Users past the prepared ones are appended to the passwd-file, subject to the re-read delay
  // described in Start.
  if (counter > kPreparedUsers) {
    std::ofstream users(users_file_, std::ios::app);
    users << box.user_ << ":{PLAIN}" << box.password_ << "\n";
  }
  // Each new mailbox gets a Link of its own, so different mailboxes never share a session.
  box.link_ = std::make_shared<TestMailbox::Link>();
  return box;
}

ConnectionConfig TestMailbox::ImapConfig(const std::string& security) const {
  ConnectionConfig config;
  config.host = "127.0.0.1";
  // "ssl" and "tls" use the implicit-TLS port; any other value, such as "starttls" or "none", uses
  // the plain port.
  bool tls = security == "ssl" || security == "tls";
  config.port = tls ? server_->ImapsPort() : server_->ImapPort();
  config.security = security;
  config.username = user_;
  config.password = password_;
  config.timeout = std::chrono::seconds(15);
  config.credential = Credential{.auth_method = "password", .password = password_};
  return config;
}

ConnectionConfig TestMailbox::Pop3Config(const std::string& security) const {
  // The credentials and timeout are the IMAP ones; only the port changes to the POP3 listener for
  // the same security.
  ConnectionConfig config = ImapConfig(security);
  bool tls = security == "ssl" || security == "tls";
  config.port = tls ? server_->Pop3sPort() : server_->Pop3Port();
  return config;
}

std::string TestMailbox::NewAccessToken() const { return server_->IssueToken(user_); }

namespace {

// Fixture sessions use plain IMAP and log in with the mailbox's own password.
Result<std::unique_ptr<imap::Session>> OpenFixtureSession(const Context& ctx,
                                                          const TestMailbox& box, int port) {
  NIMBRA_ASSIGN_OR_RETURN(auto session,
                          imap::Session::Dial(ctx, "127.0.0.1", port, imap::Security::None));
  NIMBRA_TRY(session->Login(ctx, box.User(), box.Password()));
  return session;
}

}  // namespace

Result<uint32_t> TestMailbox::Append(std::string_view folder, std::string_view message,
                                     const std::vector<std::string>& flags,
                                     std::string_view internal_date) const {
  std::lock_guard lock(link_->mu);
  auto [ctx, cancel] = Context::WithTimeout(Context(), kFixtureTimeout);
  // The session is reopened when it is missing or Broken, so one failed command does not spoil
  // later calls.
  if (!link_->session || link_->session->Broken()) {
    NIMBRA_ASSIGN_OR_RETURN(link_->session, OpenFixtureSession(ctx, *this, server_->ImapPort()));
  }
  imap::CommandBuilder append("APPEND");
  append.Mailbox(folder).Open();
  for (const auto& flag : flags) append.Token(flag);
  append.Close();
  // The internal date is optional and is sent only when it is not empty.
  if (!internal_date.empty()) append.String(internal_date);
  // A message always holds CR LF, so String() sends it as a literal.
  std::string crlf;
  // Bare LF becomes CR LF and existing CR LF is kept, so "a\nb\r\nc" becomes "a\r\nb\r\nc".
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) crlf += '\r';
    crlf += message[i];
  }
  append.String(crlf);
  auto done = link_->session->Execute(ctx, append.Build());
  cancel();
  if (!done) return FailWrap("append", done.error());
  // APPENDUID carries the UIDVALIDITY and then the new message's UID, so for "APPENDUID 7 42" the
  // function returns 42.
  if (!done->code || done->code->name != "APPENDUID" || done->code->args.size() < 2)
    return Fail("append: no APPENDUID in the answer");
  // std::stoul throws if the UID argument is not a number.
  return static_cast<uint32_t>(std::stoul(done->code->args[1]));
}

Status TestMailbox::Command(std::string_view command) const {
  std::lock_guard lock(link_->mu);
  auto [ctx, cancel] = Context::WithTimeout(Context(), kFixtureTimeout);
  if (!link_->session || link_->session->Broken()) {
    NIMBRA_ASSIGN_OR_RETURN(link_->session, OpenFixtureSession(ctx, *this, server_->ImapPort()));
  }
  // The command text is sent as a single chunk, exactly as given.
  imap::Command raw{.chunks = {std::string(command)}, .log_text = std::string(command)};
  auto done = link_->session->Execute(ctx, raw);
  cancel();
  if (!done) return Fail(done.error());
  return {};
}

Status TestMailbox::CreateFolder(std::string_view name) const {
  // CommandBuilder encodes the folder name; only the first chunk of the built command is passed
  // on.
  imap::Command create = imap::CommandBuilder("CREATE").Mailbox(name).Build();
  return Command(create.chunks[0]);
}

}  // namespace nimbra::testing
