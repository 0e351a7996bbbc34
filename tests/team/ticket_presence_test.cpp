// Heartbeats and the activity stream of the open ticket against the suite's service, including a
// restart of the service while the stream is open.
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "backend/services/ticket_presence.h"
#include "team_fixture.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;
constexpr auto kPresenceWait = std::chrono::seconds(30);  // bounds failure only

// Activity lists delivered by a stream, for a test to wait on.
class Deliveries {
 public:
  TicketActivityStream::Callback Callback() {
    return [this](const std::vector<TicketActivityDTO>& list) {
      std::lock_guard lock(mu_);
      lists_.push_back(list);
      cv_.notify_all();
    };
  }
  // Waits for a delivered list naming this member; false when none comes in time.
  bool WaitFor(const std::string& member) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPresenceWait, [&] { return HasLocked(member); });
  }
  // Waits for the first list (a stream sends the current one when it opens).
  bool WaitForFirst() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPresenceWait, [&] { return !lists_.empty(); });
  }
  bool Has(const std::string& member) {
    std::lock_guard lock(mu_);
    return HasLocked(member);
  }

 private:
  bool HasLocked(const std::string& member) const {
    for (const auto& list : lists_) {
      for (const auto& a : list) {
        if (a.member_name == member) return true;
      }
    }
    return false;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<TicketActivityDTO>> lists_;
};

// The activities sent in heartbeats for this ticket so far, in order.
std::vector<std::string> Heartbeats(const NimbraService& service, int64_t ticket) {
  std::vector<std::string> out;
  const std::string path = "/v1/licensed/tickets/" + std::to_string(ticket) + "/heartbeat";
  for (const auto& r : service.Requests()) {
    if (r["path"] == path) out.push_back(json::parse(r["body"].get<std::string>())["activity"]);
  }
  return out;
}

bool WaitForHeartbeat(const NimbraService& service, int64_t ticket, const std::string& activity) {
  const auto deadline = std::chrono::steady_clock::now() + kPresenceWait;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& a : Heartbeats(service, ticket)) {
      if (a == activity) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the record, not timing
  }
  return false;
}

class TicketPresenceTest : public TeamServiceTest {
 protected:
  // A board with one ticket on `service`; returns the ticket id.
  int64_t NewTicket(TicketService& tickets) {
    auto board = tickets.CreateTicketBoard(ctx_, {.team_id = kTeamA, .name = "Presence"});
    EXPECT_TRUE(board) << board.error().Text();
    if (!board) return 0;
    auto ticket = tickets.CreateOutboundTicket(ctx_, {.team_id = kTeamA,
                                                      .board_id = board->id,
                                                      .inbox_id = 1,
                                                      .to = "c@x.test",
                                                      .subject = "S"});
    EXPECT_TRUE(ticket) << ticket.error().Text();
    return ticket ? ticket->id : 0;
  }
};

TEST_F(TicketPresenceTest, HeartbeatsFollowViewingComposingAndLeaving) {
  auto client = NewClient();
  TicketService tickets(*client, teams_, log_.logger());
  const int64_t ticket = NewTicket(tickets);
  TicketHeartbeatManager heartbeats(tickets, log_.logger(), std::chrono::milliseconds(50));

  heartbeats.StopViewing(ctx_);
  EXPECT_TRUE(Heartbeats(service_, ticket).empty()) << "nothing viewed, nothing sent";

  heartbeats.Start(ctx_, kTeamA, ticket, "viewing");
  ASSERT_TRUE(WaitForHeartbeat(service_, ticket, "viewing"));
  heartbeats.StopComposing(kTeamA, ticket + 1000);  // another ticket: no change
  heartbeats.StartComposing(ctx_, kTeamA, ticket);
  ASSERT_TRUE(WaitForHeartbeat(service_, ticket, "composing"));
  heartbeats.StopComposing(kTeamA, ticket);
  service_.Reset();
  ASSERT_TRUE(WaitForHeartbeat(service_, ticket, "viewing"));

  heartbeats.StopViewing(ctx_);
  const auto sent = Heartbeats(service_, ticket);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "left");
  auto activity = tickets.GetTicketActivity(ctx_, kTeamA, ticket);
  ASSERT_TRUE(activity) << activity.error().Text();
  EXPECT_TRUE(activity->empty()) << "the service no longer shows the user on the ticket";
}

TEST_F(TicketPresenceTest, TheStreamDeliversActivitySurvivesARestartAndStopsWhenTold) {
  NimbraService own({{kTeamA, kTokenA, "ann@team-a.test"}});
  auto client = std::make_unique<NimbraAPIClient>(keychain_, own.Secret(), ServiceKeySalt(),
                                                  own.BaseURL(), log_.logger());
  TicketService tickets(*client, teams_, log_.logger());
  const int64_t ticket = NewTicket(tickets);
  ASSERT_NE(ticket, 0);
  Deliveries got;
  TicketActivityStream stream(tickets, log_.logger(),
                              {std::chrono::milliseconds(50), std::chrono::milliseconds(200)});
  stream.Start(ctx_, kTeamA, ticket, got.Callback());

  ASSERT_TRUE(got.WaitForFirst());
  // Lines that are not "data: " and a list that does not decode are skipped; the stream goes on.
  own.Control("stream-line",
              {{"ticket_id", ticket}, {"line", R"(data:[{"memberName":"Mallory"}])"}});
  own.Control("stream-line", {{"ticket_id", ticket}, {"line", "data: [{not json"}});
  own.Control("activity", {{"ticket_id", ticket}, {"name", "Carol"}});
  ASSERT_TRUE(got.WaitFor("Carol"));
  EXPECT_FALSE(got.Has("Mallory"));
  EXPECT_TRUE(log_.Has("SSE parse error"));

  own.Stop();
  own.Start();
  // A fresh store hands out the same ids for the same steps.
  ASSERT_EQ(NewTicket(tickets), ticket);
  own.Control("activity", {{"ticket_id", ticket}, {"name", "Dave"}});
  ASSERT_TRUE(got.WaitFor("Dave"));
  EXPECT_TRUE(log_.Has("SSE stream disconnected, reconnecting"));

  // Returns only once the connection loop has ended, although the stream is still open.
  stream.Shutdown();
}

}  // namespace
}  // namespace nimbra::testing
