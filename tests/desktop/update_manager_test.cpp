// Self-update: what is announced, and that only a whole download signed by the maker ever takes the
// place of the executable; every refusal leaves the executable as it was.
#include "backend/services/update_manager.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/platform/executable_swap.h"
#include "backend/services/event_emitter.h"
#include "support/build_paths.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/keyring_session.h"
#include "support/loopback_socket.h"
#include "support/nimbra_service.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace nimbra {
namespace {
namespace fs = std::filesystem;

// Records each emitted event name and payload under a mutex. Names returns a copy of the names in
// emission order.
class RecordedEvents final : public EventEmitter {
 public:
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// A throw-away signing key for one test run: nothing private is kept anywhere.
struct SigningKey {
  EVP_PKEY* key = nullptr;
  // Each instance generates a new Ed25519 key pair. A key built in a case lambda therefore never
  // matches the fixture's maker, and its signatures fail verification.
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key); }
  // The base64 line of the PEM form, as the build setting and the environment give it.
  std::string PublicLine() const {
    // Takes the text between the first and second newline of the PEM, which is the base64 line
    // after the BEGIN header. An Ed25519 SubjectPublicKeyInfo is 44 bytes, or 60 base64
    // characters, so it fits on that one line.
    std::string pem = PublicPem();
    auto begin = pem.find('\n') + 1;
    return pem.substr(begin, pem.find('\n', begin) - begin);
  }
  std::string PublicPem() const {
    // Writes the public key as PEM into a memory BIO and copies the bytes out before BIO_free,
    // because data points into memory the BIO owns.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }
  std::string Sign(const std::string& message) const {
    // Ed25519 signs the whole message in one call, so the init takes no digest and EVP_DigestSign
    // is used instead of an update and final pair. The result is a 64-byte signature.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    // Base64 of 64 bytes is 88 characters, plus the terminating NUL that EVP_EncodeBlock writes,
    // so 90 bytes are enough. The resize then trims to the 88 characters returned.
    std::string b64(90, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), sig, static_cast<int>(len));
    b64.resize(static_cast<size_t>(n));
    return b64;
  }
};

// Returns the SHA-256 digest as lowercase hex: 32 bytes give 64 characters, the same length as the
// wrong checksum used in the refusal cases.
std::string Sha256Hex(const std::string& data) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), hash, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", hash[i]);
  return out;
}

// Serves the new version over HTTP on 127.0.0.1: "/whole" all of it, "/truncated" half of what
// its Content-Length promises, "/stall" half and then nothing, "/gone" a 404.
class DownloadServer {
 public:
  // Binds a loopback port and serves connections from a background thread until the destructor
  // stops it.
  explicit DownloadServer(std::string body) : body_(std::move(body)) {
    socket_ = testing::BindLoopback(SOCK_STREAM);
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting stop_ and then shutting down and closing the socket makes a blocked accept fail, so
  // Serve returns and join does not wait forever.
  ~DownloadServer() {
    stop_ = true;
    ::shutdown(socket_.fd, SHUT_RDWR);
    ::close(socket_.fd);
    thread_.join();
  }
  std::string URL(const std::string& path) const {
    return fmt::format("http://127.0.0.1:{}{}", socket_.port, path);
  }

 private:
  // Handles one connection at a time and reads the request with a single recv.
  void Serve() {
    while (!stop_) {
      int fd = ::accept(socket_.fd, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      std::string request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      // The path runs from after the 4-byte "GET " to the next space, e.g. "GET /stall HTTP/1.1"
      // gives /stall.
      std::string path = request.substr(4, request.find(' ', 4) - 4);
      std::string reply;
      if (path == "/gone") {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        // Content-Length always promises the full body, so every path other than /whole sends
        // fewer bytes than announced. With the default 70017-byte body, /truncated and /stall send
        // 35008 bytes.
        reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                            body_.size());
        reply += path == "/whole" ? body_ : body_.substr(0, body_.size() / 2);
      }
      for (size_t sent = 0; sent < reply.size();) {
        // MSG_NOSIGNAL keeps a client that hangs up from raising SIGPIPE in the test process. A
        // failed send just ends this reply.
        ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // /stall then keeps the connection open for up to 5 seconds (100 × 50 ms), far past the
      // fixture's 1-second stall_limit. stop_ is checked each step so the destructor is not held
      // up.
      if (path == "/stall") {
        for (int i = 0; i < 100 && !stop_; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::close(fd);
    }
  }

  std::string body_;
  testing::LoopbackSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct UpdateFixture {
  // The default new executable is a 17-byte script that exits 0, followed by 70000 '#' characters,
  // for 70017 bytes in all. Members initialise in declaration order, so dir and maker already
  // exist when the body writes Exe() and signs.
  explicit UpdateFixture(std::string new_text = std::string("#!/bin/sh\nexit 0\n") +
                                                std::string(70000, '#'))
      : new_exe_text(std::move(new_text)), server(new_exe_text) {
    testing::WriteText(Exe(), old_exe_text);
    fs::permissions(Exe(), fs::perms::owner_all);
    // Mimics the service's answer: the whole-download URL, that download's checksum, and the
    // maker's signature of exactly those bytes. Cases edit it before Make.
    answer = {{"update_available", true},
              {"version", "9.9.9"},
              {"release_notes", "Faster."},
              {"mandatory", false},
              {"download_url", server.URL("/whole")},
              {"sha256", Sha256Hex(new_exe_text)},
              {"signature", maker.Sign(new_exe_text)}};
  }
  fs::path Exe() const { return dir / "nimbramail"; }

  // The timings are short: the first check happens at once, a download stalls after 1 second,
  // there is no restart pause, and the watch of a restarted version lasts 2 seconds.
  std::unique_ptr<UpdateManager> Make(bool development = false) {
    UpdateManagerOptions options;
    options.development = development;
    options.public_key_pem = maker.PublicPem();
    options.first_check_after = std::chrono::seconds(0);
    options.download.stall_limit = std::chrono::seconds(1);
    options.restart_pause = std::chrono::milliseconds(0);
    options.start_watch = std::chrono::milliseconds(2000);
    options.executable = [this]() -> Result<fs::path> { return Exe(); };
    options.arguments = {Exe().string()};
    // The check callback reads answer on every call and records the platform, architecture and
    // version it was given. A field erased from answer falls back to its value() default, so a
    // removed signature or checksum arrives as an empty string.
    auto manager = std::make_unique<UpdateManager>(
        [this](const Context&, std::string_view platform, std::string_view arch,
               std::string_view version) -> Result<UpdateCheckResponse> {
          asked.push_back(fmt::format("{} {} {}", platform, arch, version));
          UpdateCheckResponse r;
          r.update_available = answer.value("update_available", false);
          r.version = answer.value("version", "");
          r.release_notes = answer.value("release_notes", "");
          r.mandatory = answer.value("mandatory", false);
          r.download_url = answer.value("download_url", "");
          r.sha256 = answer.value("sha256", "");
          r.signature = answer.value("signature", "");
          return r;
        },
        events, log.logger(), options);
    // Counts quit requests in quits instead of ending the test process.
    manager->SetQuitFunc([this] { ++quits; });
    return manager;
  }

  // One pass of the background loop: its first check, then the end.
  void RunLoopOnce(UpdateManager& manager) {
    // The context expires after 300 ms, which is what ends Start's loop. first_check_after is
    // zero, so its first check falls within that window.
    auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::milliseconds(300));
    manager.Start(ctx);
  }

  // Counts temporary entries with the download prefix. Tests compare the count before and after,
  // so leftovers from other runs do not matter.
  size_t LeftoverDownloads() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      if (e.path().filename().string().starts_with("nimbramail-update-")) ++n;
    }
    return n;
  }

  testing::TempDir dir;
  testing::CapturedLog log;
  RecordedEvents events;
  SigningKey maker;
  const std::string old_exe_text = "#!/bin/sh\necho old version\n";
  const std::string new_exe_text;
  // server is declared after new_exe_text, so it is built from the text already initialised.
  // Reordering the two would hand it an unconstructed string.
  DownloadServer server;
  nlohmann::json answer;
  std::vector<std::string> asked;
  int quits = 0;
};

// A development build answers that no update is available, without ever calling the check
// callback.
TEST(UpdateManager, ChecksAnnouncesAndRemembersADismissal) {
  UpdateFixture f;
  auto dev = f.Make(/*development=*/true);
  auto nothing = dev->CheckForUpdate(Context());
  ASSERT_TRUE(nothing);
  EXPECT_EQ((*nothing)["updateAvailable"], false);
  EXPECT_TRUE(f.asked.empty()) << "a development build never asks";

  // A normal build passes the answer through with camelCase keys. The checksum and signature are
  // not included in what it returns.
  auto manager = f.Make();
  auto info = manager->CheckForUpdate(Context());
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(*info, (nlohmann::json{{"updateAvailable", true},
                                   {"version", "9.9.9"},
                                   {"releaseNotes", "Faster."},
                                   {"mandatory", false},
                                   {"downloadUrl", f.server.URL("/whole")}}));
  ASSERT_EQ(f.asked.size(), 1u);
  // The request names linux, one of two architectures, and then the running version.
  EXPECT_TRUE(f.asked[0].starts_with("linux amd64 ") || f.asked[0].starts_with("linux arm64 "))
      << f.asked[0];

  // One pass announces the available version once. Dismissing it keeps a later pass quiet, until
  // the same version becomes mandatory.
  f.RunLoopOnce(*manager);
  EXPECT_EQ(f.events.Names(), std::vector<std::string>{"update:available"});
  manager->DismissVersion("9.9.9");
  f.RunLoopOnce(*manager);
  EXPECT_EQ(f.events.Names().size(), 1u) << "a dismissed optional version is not announced again";
  EXPECT_TRUE(f.log.Has("update: version dismissed by user"));
  f.answer["mandatory"] = true;
  f.RunLoopOnce(*manager);
  EXPECT_EQ(f.events.Names().size(), 2u) << "a mandatory version is announced anyway";
}

TEST(UpdateManager, RefusesAnythingItCannotTrustAndKeepsTheExecutable) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&, const UpdateFixture&)> change;
    const char* error_start;
  };
  // Each case changes one thing in the announcement, and ApplyUpdate must then fail with an error
  // that starts with the given text. The first three cases reach a download of the whole file, so
  // their failure comes from the checksum or signature check.
  const std::vector<Case> cases = {
      {"wrong checksum",
       [](nlohmann::json& a, const UpdateFixture&) { a["sha256"] = std::string(64, '0'); },
       "checksum mismatch: expected 0000"},
      {"signed by someone else",
       [](nlohmann::json& a, const UpdateFixture&) { a["signature"] = SigningKey().Sign("x"); },
       "update signature: "},
      {"signature of another file",
       [](nlohmann::json& a, const UpdateFixture& f) { a["signature"] = f.maker.Sign("other"); },
       "update signature: the download is not signed by the maker"},
      {"no signature", [](nlohmann::json& a, const UpdateFixture&) { a.erase("signature"); },
       "update refused: the announcement carries no signature"},
      {"no checksum", [](nlohmann::json& a, const UpdateFixture&) { a.erase("sha256"); },
       "update refused: the announcement carries no checksum"},
      {"truncated download",
       [](nlohmann::json& a, const UpdateFixture& f) {
         a["download_url"] = f.server.URL("/truncated");
       },
       "download update: "},
      {"stalled download",
       [](nlohmann::json& a, const UpdateFixture& f) {
         a["download_url"] = f.server.URL("/stall");
       },
       "download update: "},
      {"missing download",
       [](nlohmann::json& a, const UpdateFixture& f) { a["download_url"] = f.server.URL("/gone"); },
       "download returned status 404"},
      {"plain http across the network",
       [](nlohmann::json& a, const UpdateFixture&) {
         a["download_url"] = "http://updates.example.com/nm";
       },
       "create download request: only https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f;
    // Counted before anything runs, so the download a case leaves behind, if any, would show up as
    // a difference.
    const size_t leftovers = f.LeftoverDownloads();
    c.change(f.answer, f);
    auto manager = f.Make();
    // CheckForUpdate comes first because ApplyUpdate works only on an announced version, as the
    // final check in this test shows.
    ASSERT_TRUE(manager->CheckForUpdate(Context()));
    auto applied = manager->ApplyUpdate(Context());
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().Text().starts_with(c.error_start)) << applied.error().Text();
    // After every refusal, the executable keeps its old bytes, no previous copy exists, no
    // temporary download remains, and quit is never called.
    EXPECT_EQ(testing::ReadText(f.Exe()), f.old_exe_text);
    EXPECT_FALSE(fs::exists(PreviousExecutablePath(f.Exe())));
    EXPECT_EQ(f.LeftoverDownloads(), leftovers);
    EXPECT_EQ(f.quits, 0);
  }

  UpdateFixture f;
  auto unannounced = f.Make()->ApplyUpdate(Context());
  ASSERT_FALSE(unannounced);
  EXPECT_EQ(unannounced.error().Text(), "no update available to apply");
}

// On success, the new bytes replace the executable, the old ones move to PreviousExecutablePath,
// and quit is called once. Events begin with progress and end with applying and then restarting.
TEST(UpdateManager, InstallsASignedVersionKeepsTheOldOneAndRestarts) {
  UpdateFixture f;
  auto manager = f.Make();
  ASSERT_TRUE(manager->CheckForUpdate(Context()));
  auto applied = manager->ApplyUpdate(Context());
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(testing::ReadText(f.Exe()), f.new_exe_text);
  EXPECT_EQ(testing::ReadText(PreviousExecutablePath(f.Exe())), f.old_exe_text);
  EXPECT_EQ(f.quits, 1);
  auto names = f.events.Names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names.front(), "update:progress");
  EXPECT_EQ(names[names.size() - 2], "update:applying");
  EXPECT_EQ(names.back(), "update:restarting");
  EXPECT_TRUE(f.log.Has("update: checksum verified, applying"));
}

TEST(UpdateManager, GoesBackToTheOldVersionWhenTheNewOneCannotStart) {
  // This new version is a script that exits with code 3. Within the 2-second start watch,
  // ApplyUpdate reports that exit as a rolled-back update, the old bytes are back in place, and
  // quit is never called.
  UpdateFixture f(std::string("#!/bin/sh\nexit 3\n") + std::string(1000, '#'));
  auto manager = f.Make();
  ASSERT_TRUE(manager->CheckForUpdate(Context()));
  auto applied = manager->ApplyUpdate(Context());
  ASSERT_FALSE(applied);
  EXPECT_EQ(
      applied.error().Text(),
      "restart after update: update failed (rolled back): version 9.9.9 did not start (exit 3)");
  EXPECT_EQ(testing::ReadText(f.Exe()), f.old_exe_text);
  EXPECT_EQ(f.quits, 0);
}

// The whole way through the program: a copy of the built executable, running `serve` with the
// suite's service, is told about a signed new version, replaces itself and comes back answering.
TEST(ProgramSelfUpdateInKeyring, ReplacesItselfAndTheRestartedVersionAnswers) {
  // Runs only in the keyring child. It copies the built program into a temporary bin directory and
  // uses that copy as the executable that gets replaced.
  if (!testing::InChildWith(testing::CredentialStore::GnomeKeyring))
    GTEST_SKIP() << "driver runs this";
  testing::TempDir dir;
  const fs::path exe = dir / "bin" / "nimbramail";
  fs::create_directories(exe.parent_path());
  fs::copy_file(testing::ProgramPath(), exe);
  // The same program with bytes after its end (which it never reads): another file, the same code.
  const std::string new_version =
      testing::ReadText(testing::ProgramPath()) + "\n#nimbramail 9.9.9\n";
  SigningKey maker;
  DownloadServer downloads(new_version);
  testing::NimbraService service({});
  // Tells the service to announce a signed version whose checksum and signature both cover
  // new_version.
  service.Control("update", {{"update_available", true},
                             {"version", "9.9.9"},
                             {"release_notes", "Faster."},
                             {"mandatory", false},
                             {"download_url", downloads.URL("/whole")},
                             {"sha256", Sha256Hex(new_version)},
                             {"signature", maker.Sign(new_version)}});
  // DISPLAY and WAYLAND_DISPLAY are given no value. The public key is passed as its single base64
  // line, and SSL_CERT_FILE points at the test CA file.
  const testing::ChildProcess::EnvChanges env = {
      {"APPDATA", (dir / "data").string()},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"NIMBRAMAIL_API_SECRET", service.Secret()},
      {"NIMBRAMAIL_API_BASE_URL", service.BaseURL()},
      {"NIMBRAMAIL_UPDATE_PUBLIC_KEY", maker.PublicLine()},
      {"SSL_CERT_FILE", testing::TestCA::Get().CaCertFile().string()}};
  // Prepends the copied executable and "call", so call({"CheckForUpdate"}) runs that subcommand
  // with the same environment.
  auto call = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {exe.string(), "call"});
    return testing::RunProgram(args, env);
  };

  // Binds a loopback port only to learn a free number, then closes it so serve can bind the same
  // port.
  testing::LoopbackSocket free_port = testing::BindLoopback(SOCK_STREAM);
  ::close(free_port.fd);
  testing::ChildProcess serve({exe.string(), "serve", "--port", std::to_string(free_port.port)},
                              env);
  // Waits until serve prints its loopback URL before sending it any calls.
  ASSERT_TRUE(serve.WaitForLine([](const std::string& l) {
    return l.starts_with("http://127.0.0.1:");
  })) << serve.Stderr();
  auto check = call({"CheckForUpdate"});
  ASSERT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(nlohmann::json::parse(check.out)["version"], "9.9.9") << check.out;
  auto apply = call({"ApplyUpdate"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err;

  // The old process ends; the executable is the new version; the old one is kept beside it.
  auto ended = serve.WaitForExit(std::chrono::seconds(120));
  ASSERT_TRUE(ended) << serve.Stderr();
  EXPECT_EQ(*ended, 0) << serve.Stderr();
  EXPECT_EQ(Sha256Hex(testing::ReadText(exe)), Sha256Hex(new_version));
  EXPECT_TRUE(fs::exists(PreviousExecutablePath(exe)));

  // The restarted program takes over the data directory and answers.
  const fs::path instance = dir / "data" / "nimbramail" / "instance.json";
  int restarted_pid = 0;
  // Polls instance.json up to 600 times at 100 ms intervals, about 60 seconds, until it holds a
  // pid other than the old serve's. The file may be absent or half-written, so it is parsed with
  // exceptions off.
  for (int i = 0; i < 600 && restarted_pid == 0; ++i) {
    auto info = nlohmann::json::parse(testing::ReadText(instance), nullptr, false);
    if (info.is_object() && info.value("pid", 0) != 0 && info.value("pid", 0) != serve.Pid()) {
      restarted_pid = info["pid"];
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_NE(restarted_pid, 0) << "no restarted instance published itself";
  // The restarted instance must answer a GetAppVersion call with non-empty output.
  auto version = call({"GetAppVersion"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_FALSE(version.out.empty());
  ::kill(restarted_pid, SIGTERM);
  // The restarted process is not a child of this test, so it gets SIGTERM and is then polled with
  // kill(pid, 0) for up to 10 seconds (200 × 50 ms).
  for (int i = 0; i < 200 && ::kill(restarted_pid, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// This is the driver. It reruns this binary in a keyring session with a filter that selects only
// the end-to-end test, and needs exit code 0.
TEST(ProgramSelfUpdate, InAPrivateKeyringSession) {
  if (testing::InChildWith(testing::CredentialStore::GnomeKeyring))
    GTEST_SKIP() << "this is the driver";
  auto run =
      testing::RunSelfWith(testing::CredentialStore::GnomeKeyring, "ProgramSelfUpdateInKeyring.*");
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(*run, 0) << "the self-update test failed in the child (output above)";
}

}  // namespace
}  // namespace nimbra
