// Hosting-panel probes and the cPanel mailbox import against a local HTTPS server (test CA)
// playing the panel, with its huge and broken answers.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "backend/services/hosting_panel.h"
#include "support/dovecot_server.h"
#include "support/test_ca.h"

namespace nimbra::testing {
namespace {

// Each route serves a fixed body that the probe classifies, and list_pops serves whatever body
// Answer last set.
class FakePanel {
 public:
  FakePanel()
      : server_(TestCA::Get().ServerCertificate().cert.c_str(),
                TestCA::Get().ServerCertificate().key.c_str()) {
    server_.Get("/both", [](const httplib::Request&, httplib::Response& res) {
      // The page names both panels, and the probe test expects "cpanel" for it.
      res.set_content("<title>Plesk and cPanel webmail</title>", "text/html");
    });
    server_.Get("/plesk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>PLESK Obsidian</title>", "text/html");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      // A 404 still has its body read, and the word in it counts.
      res.status = 404;
      res.set_content("not here - cpanel", "text/plain");
    });
    server_.Get("/late", [](const httplib::Request&, httplib::Response& res) {
      // 70 KiB of filler comes before the word. The expected "none" shows the probe reads less
      // than that.
      res.set_content(std::string(70 * 1024, 'x') + "cpanel", "text/plain");
    });
    server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      // The redirect is followed, so the result is that of /plesk.
      res.set_redirect("/plesk");
    });
    server_.Get("/execute/Email/list_pops",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // "user:pass" in Basic form.
                  if (req.get_header_value("Authorization") != "Basic dXNlcjpwYXNz") {
                    res.status = 401;
                    return;
                  }
                  std::lock_guard lock(mu_);
                  res.set_content(answer_, "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      done_ = true;
    });
  }
  ~FakePanel() {
    // stop() is repeated until the server thread leaves listen, as done_ shows.
    while (!done_) {
      server_.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Answer(std::string body) {
    std::lock_guard lock(mu_);
    answer_ = std::move(body);
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  int port_ = 0;
  std::mutex mu_;
  std::string answer_;  // the list_pops body; guarded by mu_
};

TEST(HostingPanel, ProbeReadsThePageWhateverItsStatus) {
  FakePanel panel;
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"/both", "cpanel"},
                                         {"/plesk", "plesk"},
                                         {"/missing", "cpanel"},
                                         {"/late", "none"},
                                         {"/hop", "plesk"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ProbeURL(Context(), panel.Url(c.path)), c.want);
  }
  // A port with no listener gives "none" rather than an error.
  EXPECT_EQ(ProbeURL(Context(), "https://127.0.0.1:" + std::to_string(FreePort())), "none");
}

TEST(HostingPanel, PanelUrlIsReducedToItsHost) {
  for (const auto& [url, host] : std::vector<std::pair<std::string, std::string>>{
           {" https://panel.example.com:2083/ ", "panel.example.com"},
           {"http://panel.example.com", "panel.example.com"},
           {"panel.example.com:8443", "panel.example.com"},
           {"panel.example.com", "panel.example.com"}}) {
    EXPECT_EQ(PanelHost(url), host) << url;
  }
}

TEST(HostingPanel, CpanelImportListsMailboxesOrSaysWhy) {
  FakePanel panel;
  auto fetch = [&](const std::string& user, const std::string& password) {
    // The URL names localhost on another port, yet the request reaches the fake panel, so the port
    // passed as the last argument is the one dialed.
    return FetchCpanelEmailAccounts(Context(), "https://localhost:2083/", user, password,
                                    panel.Port());
  };
  panel.Answer(R"({"status":1,"data":[{"email":"a@site.test","domain":"site.test","login":"a"},
                      {"email":"","domain":"site.test"},{"email":"b@site.test","domain":"site.test"}],
                      "errors":null})");
  auto listed = fetch("user", "pass");
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].email, "b@site.test");
  EXPECT_EQ((*listed)[1].domain, "site.test");

  // A 401 from the panel becomes the fixed text cpanel_auth_failed.
  EXPECT_EQ(fetch("user", "wrong").error().Text(), "cpanel_auth_failed");
  struct Case {
    std::string answer;
    std::string want;
  };
  // With status 0 the errors are joined with "; ", or read "unknown error" when absent. A
  // truncated body and a 2 << 20 = 2,097,152-byte body both become cpanel_connection_failed.
  for (const Case& c : std::vector<Case>{
           {R"({"status":0,"errors":["Access denied","Try later"]})",
            "cPanel API error: Access denied; Try later"},
           {R"({"status":0})", "cPanel API error: unknown error"},
           {R"({"status":1,"data":[{"email":"a@b)", "cpanel_connection_failed"},
           {"[" + std::string(2 << 20, ' ') + "]", "cpanel_connection_failed"},
       }) {
    SCOPED_TRACE(c.want);
    panel.Answer(c.answer);
    auto got = fetch("user", "pass");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // With no listener the connection failure has the same text as a bad body.
  EXPECT_EQ(FetchCpanelEmailAccounts(Context(), "https://localhost", "user", "pass", FreePort())
                .error()
                .Text(),
            "cpanel_connection_failed");
}

}  // namespace
}  // namespace nimbra::testing
