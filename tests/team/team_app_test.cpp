// The team and AI methods as the page calls them: absent without an API secret, wired to the
// service with one, and the presence stream reaching the page as an event.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/fake_host.h"
#include "support/temp_dir.h"
#include "team_fixture.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

class TeamAppTest : public ::testing::Test {
 protected:
  // Clears NIMBRAMAIL_API_SECRET from the process environment before each test, so a value set in
  // the shell that runs the tests cannot carry into either case; each test chooses its secret
  // through Start.
  void SetUp() override { unsetenv("NIMBRAMAIL_API_SECRET"); }
  void TearDown() override {
    // A test that fails before Start leaves app_ null, so there is nothing to shut down.
    if (!app_) return;
    // Shuts the services down while the fake host is still attached, and only then detaches it.
    app_->ServiceShutdown();
    app_->SetApp(nullptr);
  }

  // The host is attached before ServiceStartup, so anything the app emits during or after startup
  // lands in host_. Background managers stay off. An empty secret and URL give the unconfigured
  // case.
  void Start(const std::string& secret, const std::string& base_url) {
    app_ = std::make_unique<App>(log_.logger(), WindowState{}, "");
    app_->SetApp(&host_);
    // ASSERT_TRUE in a void helper returns only from Start, not from the test; a failed startup
    // then shows up as failures in the calls that follow.
    ASSERT_TRUE(app_->ServiceStartup(Context(), {.start_background_managers = false,
                                                 .data_dir = dir_.Path(),
                                                 .keychain = keychain_,
                                                 .service_api_secret = secret,
                                                 .service_base_url = base_url}));
  }
  // Dispatches by name through the app's method table, with the arguments as a positional JSON
  // array, the same way the page calls it.
  Result<json> Call(const std::string& method, json args) {
    return app_->Methods().Call(method, args);
  }

  TempDir dir_;
  CapturedLog log_;
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  FakeApplication host_;
  // Declared last so it is destroyed first, before the host, keychain, log and directory it was
  // given.
  std::unique_ptr<App> app_;
};

TEST_F(TeamAppTest, WithoutASecretEveryFeatureSaysItIsNotAvailable) {
  Start("", "");
  // With no secret the API client is never set up, so its startup log line must be absent.
  EXPECT_FALSE(log_.Has("NimbraMail API client initialized"));
  struct Case {
    const char* method;
    json args;
    const char* want;
  } cases[] = {
      {"ListAllTicketBoards", json::array(), "tickets not available"},
      {"ListTeamMembers", json::array({"t"}), "tickets not available"},
      {"ManualSyncTickets", json::array(), "tickets not available"},
      {"SuggestReplyOptions", json::array({{{"messageId", 1}}}), "AI features not configured"},
      {"GenerateAICardContent", json::array({1}), "AI not available"},
  };
  // SCOPED_TRACE tags any failure with the method name, since all five cases share the same
  // assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto got = Call(c.method, c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Usage info does not fail: it returns zero counts and an empty plan.
  EXPECT_EQ(*Call("GetAIUsageInfo", json::array()),
            json({{"current", 0}, {"limit", 0}, {"plan", ""}}));
  // The connection test succeeds as a call and puts the unavailability in its "message" field
  // instead.
  EXPECT_EQ((*Call("TestSharedInboxConnection", json::array({json::object()})))["message"],
            "tickets not available");
  ASSERT_TRUE(Call("StartViewingTicket", json::array({"t", 1})));  // does nothing, never fails
}

TEST_F(TeamAppTest, WithASecretTheMethodsReachTheServiceAndPresenceReachesThePage) {
  NimbraService& service = SharedService();
  service.Reset();
  // Seeds the keychain with one team, owner of team A, and its token. The later team-A calls
  // succeed and team-x fails on its missing JWT, so the app takes its teams and tokens from this
  // entry.
  ASSERT_TRUE(keychain_->Set("__nimbra_teams__", json::array({{{"teamId", kTeamA},
                                                               {"teamName", "ann@team-a.test"},
                                                               {"isOwner", true},
                                                               {"token", kTokenA}}})
                                                     .dump()));
  Start(service.Secret(), service.BaseURL());
  // Find returns the logged entry's JSON, or null when no such line was logged.
  const json ready = log_.Find("NimbraMail API client initialized");
  ASSERT_FALSE(ready.is_null());
  EXPECT_EQ(ready["baseURL"], service.BaseURL());

  auto board = Call("CreateTicketBoard", json::array({{{"teamId", kTeamA},
                                                       {"name", "App"},
                                                       {"icon", ""},
                                                       {"color", ""},
                                                       {"autoResolveDays", 3}}}));
  ASSERT_TRUE(board) << board.error().Text();
  auto listed = Call("ListAllTicketBoards", json::array());
  ASSERT_TRUE(listed) << listed.error().Text();
  // The listing reflects the keychain entry: team A, marked as owner.
  ASSERT_FALSE(listed->empty());
  EXPECT_EQ((*listed)[0]["teamId"], kTeamA);
  EXPECT_EQ((*listed)[0]["isOwner"], true);
  auto ticket = Call("CreateOutboundTicket", json::array({{{"teamId", kTeamA},
                                                           {"boardId", (*board)["id"]},
                                                           {"inboxId", 1},
                                                           {"to", "c@x.test"},
                                                           {"toName", ""},
                                                           {"subject", "App ticket"},
                                                           {"bodyHtml", ""},
                                                           {"bodyText", "hi"},
                                                           {"priority", "normal"}}}));
  ASSERT_TRUE(ticket) << ticket.error().Text();
  // team-x is absent from the keychain, so the call fails on the missing JWT.
  auto unknown_team = Call("ListTicketTags", json::array({"team-x", 1}));
  ASSERT_FALSE(unknown_team);
  EXPECT_EQ(unknown_team.error().Text(), "no JWT available for team team-x");

  // Viewing a real ticket opens presence. The page learns of it only through the
  // "ticket:activity:changed" event, whose member name is the teamName stored in the keychain.
  ASSERT_TRUE(Call("StartViewingTicket", json::array({kTeamA, (*ticket)["id"]})));
  ASSERT_TRUE(host_.WaitForEvent("ticket:activity:changed", [](const json& list) {
    return list.is_array() && !list.empty() && list[0]["memberName"] == "ann@team-a.test" &&
           list[0]["activity"] == "viewing";
  }));
  ASSERT_TRUE(Call("StopViewingTicket", json::array()));

  // No captured log line may contain the API secret or the team token anywhere in its serialized
  // JSON.
  for (const auto& line : log_.Lines()) {
    const std::string text = line.dump();
    EXPECT_EQ(text.find(service.Secret()), std::string::npos) << text;
    EXPECT_EQ(text.find(kTokenA), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace nimbra::testing
