/*
 * Starts the Python SMTP server script as a child process, learns its ports from the first line it
 * prints, and reads back what it stored. The constructor makes a spool directory in a TempDir and
 * passes it, the TestCA certificate files and the test credentials on the command line. It then
 * blocks until a line "READY <port> <tls port> <untrusted port>" arrives on the child's standard
 * output. Get keeps one instance per process, and its destructor sends SIGTERM and reaps the
 * child. AddUser and MessagesTo reach the child only through spool files: a JSON map of extra
 * users, and a .json record with a matching .eml file per message.
 */
#include "support/smtp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/test_ca.h"

namespace nimbra::testing {
namespace {

// Reads the whole file in binary mode into one string, so message bytes reach the test unchanged.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the reason to standard error and aborts the whole binary rather than throwing, because a
// constructor failing inside Get would otherwise leave every later test without a server.
[[noreturn]] void Die(const std::string& why) {
  std::cerr << "smtp test server: " << why << std::endl;
  std::abort();
}

}  // namespace

SmtpServer& SmtpServer::Get() {
  // A function-local static: its destructor stops the server when the binary exits.
  static SmtpServer server;
  return server;
}

SmtpServer::SmtpServer() {
  TestCA& ca = TestCA::Get();
  const auto& trusted = ca.ServerCertificate();
  const auto& untrusted = ca.UntrustedServerCertificate();
  const std::filesystem::path spool = dir_ / "spool";
  std::filesystem::create_directories(spool);
  const std::string script = (SourceDir() / "tests/support/smtp_server.py").string();

  int out[2];
  // O_CLOEXEC keeps the pipe out of unrelated children; the child still gets the write end because
  // the descriptor that dup2 creates on stdout does not carry the close-on-exec flag.
  if (pipe2(out, O_CLOEXEC) != 0) Die("pipe failed");
  std::vector<std::string> args = {"/usr/bin/python3",    script,
                                   "--spool",             spool.string(),
                                   "--cert",              trusted.cert.string(),
                                   "--key",               trusted.key.string(),
                                   "--untrusted-cert",    untrusted.cert.string(),
                                   "--untrusted-key",     untrusted.key.string(),
                                   "--user",              user_,
                                   "--password",          password_,
                                   "--token",             token_};
  // execv needs mutable char pointers; they point into args, which therefore must stay alive and
  // unchanged until execv runs.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  // In the child, stdout becomes the pipe and stdin /dev/null. If execv fails, _exit(127) closes
  // the pipe, so the parent's read returns 0 and Die reports the early exit.
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  // The parent must drop its own write end, otherwise read would never see end of file when the
  // child dies before printing.
  close(out[1]);

  // The READY line; the deadline only bounds a server that never comes up.
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  // Reads until a newline has arrived; sscanf parses from the start, so any bytes after the first
  // line are ignored.
  while (line.find('\n') == std::string::npos) {
    if (poll(&pfd, 1, 30'000) <= 0) Die("no READY line within 30 s");
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) Die("exited before it was ready (is python3-aiosmtpd installed?)");
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // All three ports must be filled, e.g. "READY 40001 40002 40003\n" sets port_ 40001, tls_port_
  // 40002 and untrusted_tls_port_ 40003; a line with two numbers aborts.
  if (std::sscanf(line.c_str(), "READY %d %d %d", &port_, &tls_port_, &untrusted_tls_port_) != 3) {
    Die("unexpected first line: " + line);
  }
}

// pid_ is positive only after a successful fork; waitpid blocks until the child has exited so it
// does not outlive the binary as a zombie.
SmtpServer::~SmtpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

ConnectionConfig SmtpServer::Config(const std::string& security) const {
  ConnectionConfig config;
  config.host = "127.0.0.1";
  // config.security is copied through unchanged, so the port choice and the mode the client uses
  // come from the same string.
  config.port = (security == "ssl" || security == "tls") ? tls_port_ : port_;
  config.security = security;
  config.username = user_;
  config.password = password_;
  config.timeout = std::chrono::seconds(15);
  config.credential = Credential{.auth_method = "password", .password = password_};
  return config;
}

void SmtpServer::AddUser(const std::string& user, const std::string& password) {
  std::lock_guard lock(users_mu_);
  users_[user] = password;
  // Written aside and renamed, so that an AUTH never reads half a file.
  const std::filesystem::path file = dir_ / "spool" / "auth-users";
  const std::filesystem::path tmp = dir_ / "auth-users.tmp";
  std::ofstream(tmp) << nlohmann::json(users_).dump();
  std::filesystem::rename(tmp, file);
}

// Collects the .json records in the spool and sorts them by path name before filtering. Missing
// keys fall back to empty values or false. The recipient must equal an envelope address exactly,
// and only matching records have their .eml file, same name with the extension swapped, read.
std::vector<ReceivedMail> SmtpServer::MessagesTo(std::string_view recipient) const {
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "spool")) {
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  }
  std::sort(records.begin(), records.end());
  std::vector<ReceivedMail> mails;
  for (const auto& record : records) {
    const auto json = nlohmann::json::parse(ReadFile(record));
    ReceivedMail mail;
    mail.mail_from = json.value("mail_from", "");
    mail.rcpt_tos = json.value("rcpt_tos", std::vector<std::string>{});
    mail.login = json.value("login", "");
    mail.tls = json.value("tls", false);
    if (std::find(mail.rcpt_tos.begin(), mail.rcpt_tos.end(), recipient) == mail.rcpt_tos.end()) {
      continue;
    }
    std::filesystem::path data = record;
    mail.data = ReadFile(data.replace_extension(".eml"));
    mails.push_back(std::move(mail));
  }
  return mails;
}

std::string UniqueRecipient() {
  static std::atomic<int> counter{0};
  return "rcpt-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "@dest.test";
}

}  // namespace nimbra::testing
