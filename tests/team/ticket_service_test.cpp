// Ticket boards, shared inboxes, tickets, tags and members through TicketService and the real
// HTTP stack against the suite's service.
#include <nlohmann/json.hpp>

#include "team_fixture.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

class TicketServiceTest : public TeamServiceTest {
 protected:
  // Members are built in declaration order: the base fixture first (which resets the shared
  // service), then client_, then tickets_, which holds a reference to *client_.
  TicketServiceTest() : client_(NewClient()), tickets_(*client_, teams_, log_.logger()) {}

  // The body of the last recorded request with this method whose path ends with `suffix`.
  json LastBody(const std::string& method, const std::string& suffix) {
    // Stays null when no request matches. Each later match overwrites the earlier one, so the last
    // recorded request wins.
    json body;
    for (const auto& r : service_.Requests()) {
      // Matches by suffix only, so "/inboxes" picks up any path ending that way.
      if (r["method"] == method && r["path"].get<std::string>().ends_with(suffix))
        body = json::parse(r["body"].get<std::string>());
    }
    return body;
  }

  std::unique_ptr<NimbraAPIClient> client_;
  TicketService tickets_;
};

TEST_F(TicketServiceTest, ABoardWithItsInboxTicketsTagsAndMembersRoundTrips) {
  auto board = tickets_.CreateTicketBoard(
      ctx_, {.team_id = kTeamA, .name = "Support", .icon = "i", .color = "#f00"});
  ASSERT_TRUE(board) << board.error().Text();
  EXPECT_EQ(board->team_id, kTeamA);
  auto renamed = tickets_.UpdateTicketBoard(
      ctx_,
      {.team_id = kTeamA, .board_id = board->id, .name = "Help", .icon = "i", .color = "#0f0"});
  ASSERT_TRUE(renamed) << renamed.error().Text();
  EXPECT_EQ(renamed->name, "Help");

  auto inbox = tickets_.CreateSharedInbox(ctx_, {.team_id = kTeamA,
                                                 .board_id = board->id,
                                                 .email_address = "help@team-a.test",
                                                 .display_name = "Help",
                                                 .imap_host = "imap.team-a.test",
                                                 .imap_port = 993,
                                                 .imap_encryption = "ssl",
                                                 .smtp_host = "smtp.team-a.test",
                                                 .smtp_port = 587,
                                                 .smtp_encryption = "starttls",
                                                 .username = "help",
                                                 .password = "pw",
                                                 .auto_ticket = true});
  ASSERT_TRUE(inbox) << inbox.error().Text();
  EXPECT_EQ(inbox->imap_port, 993);
  // A newly created inbox has never synced, so it has no sync time.
  EXPECT_FALSE(inbox->last_synced_at.has_value());
  // The request body must carry the port as a number and auto_ticket as a boolean, not as strings.
  const json sent_inbox = LastBody("POST", "/inboxes");
  EXPECT_EQ(sent_inbox["imap_port"], 993);
  EXPECT_EQ(sent_inbox["auto_ticket"], true);
  auto inboxes = tickets_.ListSharedInboxes(ctx_, kTeamA, board->id);
  ASSERT_TRUE(inboxes);
  ASSERT_EQ(inboxes->size(), 1u);

  auto ticket = tickets_.CreateOutboundTicket(ctx_, {.team_id = kTeamA,
                                                     .board_id = board->id,
                                                     .inbox_id = inbox->id,
                                                     .to = "c@cust.test",
                                                     .to_name = "Cust",
                                                     .subject = "Order 7",
                                                     .body_html = "<p>Hi</p>",
                                                     .body_text = "Hi",
                                                     .priority = "high"});
  ASSERT_TRUE(ticket) << ticket.error().Text();
  EXPECT_EQ(ticket->priority, "high");
  // An outbound ticket starts with no assignee.
  EXPECT_FALSE(ticket->assigned_to.has_value());

  // Only the fields given go out.
  auto updated = tickets_.UpdateTicket(
      ctx_, {.team_id = kTeamA, .ticket_id = ticket->id, .status = "answered"});
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(updated->status, "answered");
  // The body is exactly one key, so the unset optional fields are left out of the request rather
  // than sent empty.
  EXPECT_EQ(LastBody("PUT", "/tickets/" + std::to_string(ticket->id)),
            json({{"status", "answered"}}));

  auto reply = tickets_.ReplyToTicket(ctx_, {kTeamA, ticket->id, "<p>Sent</p>", "Sent"});
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->body_text, "Sent");
  auto note = tickets_.AddTicketNote(ctx_, {kTeamA, ticket->id, "", "Internal"});
  ASSERT_TRUE(note) << note.error().Text();
  auto messages = tickets_.GetTicketMessages(ctx_, kTeamA, ticket->id, 1, 10);
  ASSERT_TRUE(messages) << messages.error().Text();
  // The reply and the internal note each count as a message in the paged list.
  EXPECT_EQ(messages->size(), 2u);

  auto tag = tickets_.CreateTicketTag(ctx_, {kTeamA, board->id, "vip", "#00f"});
  ASSERT_TRUE(tag) << tag.error().Text();
  ASSERT_TRUE(tickets_.AssignTicketTag(ctx_, kTeamA, ticket->id, tag->id));
  auto detail = tickets_.GetTicketDetail(ctx_, kTeamA, ticket->id);
  ASSERT_TRUE(detail) << detail.error().Text();
  EXPECT_EQ(detail->ticket.id, ticket->id);
  // The detail view returns one message more than the paged list above, along with the tags and
  // the event history.
  EXPECT_EQ(detail->messages.size(), 3u);
  ASSERT_EQ(detail->tags.size(), 1u);
  EXPECT_EQ(detail->tags[0].name, "vip");
  ASSERT_FALSE(detail->events.empty());
  // The first recorded event is the status change made by UpdateTicket.
  EXPECT_EQ(detail->events[0].new_value, "answered");

  // The lower-case search still finds the subject "Order 7".
  TicketListRequest query{
      .team_id = kTeamA, .board_id = board->id, .search = "order 7", .limit = 50};
  auto listed = tickets_.ListTickets(ctx_, query);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->total, 1);
  // Each list entry carries the address of the inbox the ticket belongs to.
  EXPECT_EQ(listed->tickets[0].inbox_email, "help@team-a.test");
  ASSERT_EQ(listed->tickets[0].tags.size(), 1u);
  // Removing the tag from the ticket leaves it on the board, which is why one tag is still listed
  // before DeleteTicketTag.
  ASSERT_TRUE(tickets_.RemoveTicketTag(ctx_, kTeamA, ticket->id, tag->id));
  auto tags = tickets_.ListTicketTags(ctx_, kTeamA, board->id);
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->size(), 1u);
  ASSERT_TRUE(tickets_.DeleteTicketTag(ctx_, kTeamA, tag->id));

  auto bulk = tickets_.BulkUpdateTickets(
      ctx_, {.team_id = kTeamA, .ticket_ids = {ticket->id}, .priority = "low"});
  // Bulk calls return the number of tickets affected, here one.
  ASSERT_TRUE(bulk) << bulk.error().Text();
  EXPECT_EQ(*bulk, 1);
  EXPECT_EQ(LastBody("PUT", "/bulk/update"),
            json({{"ticket_ids", {ticket->id}}, {"priority", "low"}}));
  // value_or(-1) makes a failed call read as -1, which cannot be mistaken for a count of 0.
  EXPECT_EQ(tickets_.BulkDeleteTickets(ctx_, {kTeamA, {ticket->id}}).value_or(-1), 1);
  // A bulk-deleted ticket drops out of the listing until it is restored. The single-ticket delete
  // and restore then go through the same cycle.
  EXPECT_EQ(tickets_.ListTickets(ctx_, query)->total, 0);
  EXPECT_EQ(tickets_.BulkRestoreTickets(ctx_, {kTeamA, {ticket->id}}).value_or(-1), 1);
  ASSERT_TRUE(tickets_.DeleteTicket(ctx_, kTeamA, ticket->id));
  ASSERT_TRUE(tickets_.RestoreTicket(ctx_, kTeamA, ticket->id));

  // Board counts come back as a plain value, not a Result. Keys are board ids written as strings.
  BoardCountsDTO counts = tickets_.GetTicketBoardCounts(ctx_);
  EXPECT_EQ(counts.counts[std::to_string(board->id)], 1);
  EXPECT_GE(counts.total, 1);

  // Adds a member by domain rule, which matches every address at @team-a.test.
  auto member = tickets_.AddTeamMember(ctx_, {kTeamA, "domain", "@team-a.test", "Everyone"});
  ASSERT_TRUE(member) << member.error().Text();
  auto members = tickets_.ListTeamMembers(ctx_, kTeamA);
  ASSERT_TRUE(members);
  // At least two: the member just added and at least one other.
  EXPECT_GE(members->size(), 2u);
  auto board_member = tickets_.AddBoardMember(ctx_, {kTeamA, board->id, member->id, "agent"});
  ASSERT_TRUE(board_member) << board_member.error().Text();
  EXPECT_EQ((*board_member)["role"], "agent");
  EXPECT_EQ(tickets_.ListBoardMembers(ctx_, kTeamA, board->id)->size(), 1u);
  ASSERT_TRUE(tickets_.RemoveBoardMember(ctx_, kTeamA, board->id, member->id));
  ASSERT_TRUE(tickets_.RemoveTeamMember(ctx_, kTeamA, member->id));

  ASSERT_TRUE(tickets_.DeleteSharedInbox(ctx_, kTeamA, inbox->id));
  ASSERT_TRUE(tickets_.DeleteTicketBoard(ctx_, kTeamA, board->id));
  // Deleting the same board twice fails. The error is "delete board failed: " followed by the
  // service's JSON body unchanged.
  auto gone = tickets_.DeleteTicketBoard(ctx_, kTeamA, board->id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "delete board failed: {\"error\": \"board " +
                                     std::to_string(board->id) + " not found\"}");
}

// A team with no token fails inside the client before any HTTP request, so the service records
// nothing.
TEST_F(TicketServiceTest, ATeamWithoutTokenFailsBeforeAnyRequest) {
  auto listed = tickets_.ListTicketTags(ctx_, "team-x", 1);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Text(), "no JWT available for team team-x");
  EXPECT_TRUE(service_.Requests().empty());
}

// The team is given a token so the request does go out. The test then checks that the id becomes
// one percent-encoded path segment ('/' to %2F, '?' to %3F), so it cannot climb to another route;
// the call itself fails at the service.
TEST_F(TicketServiceTest, ATeamIDFromThePageCannotNameAnotherPath) {
  teams_.tokens["x/../../tickets/boards?"] = kTokenA;
  auto listed = tickets_.ListTeamMembers(ctx_, "x/../../tickets/boards?");
  ASSERT_FALSE(listed);
  const auto sent = service_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/v1/licensed/team/x%2F..%2F..%2Ftickets%2Fboards%3F/members");
}

// Team A appears twice, as non-owner and as owner. The result holds one entry per team with the
// owner flag kept, and owned teams come first even though B is listed first. The nameless team and
// team-x, which has no token, are skipped and logged.
TEST_F(TicketServiceTest, AllBoardsListEachTeamOnceOwnedFirstAndSkipFailures) {
  auto a = tickets_.CreateTicketBoard(ctx_, {.team_id = kTeamA, .name = "A"});
  teams_.tokens[kTeamB] = kTokenB;
  auto b = tickets_.CreateTicketBoard(ctx_, {.team_id = kTeamB, .name = "B"});
  ASSERT_TRUE(a && b);
  teams_.teams = {{kTeamB, "bob@team-b.test", false},
                  {kTeamA, "ann@team-a.test", false},
                  {kTeamA, "ann@team-a.test", true},
                  {"", "nameless", true},
                  {"team-x", "no token", true}};
  auto all = tickets_.ListAllTicketBoards(ctx_);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].team_id, kTeamA);
  EXPECT_TRUE(all[0].is_owner);
  EXPECT_EQ(all[1].team_id, kTeamB);
  EXPECT_TRUE(log_.Has("skip team for board listing"));

  // With one team's board answer turned to garbage, that team is dropped and logged while the
  // other is still returned.
  service_.Fault("/tickets/boards", "garbage");
  all = tickets_.ListAllTicketBoards(ctx_);
  ASSERT_EQ(all.size(), 1u) << "the team whose answer was garbage is skipped";
  EXPECT_TRUE(log_.Has("unmarshal boards"));

  ASSERT_TRUE(tickets_.DeleteTicketBoard(ctx_, kTeamA, a->id));
  ASSERT_TRUE(tickets_.DeleteTicketBoard(ctx_, kTeamB, b->id));
  // With no teams, the listing is empty and the counts are zero rather than an error.
  teams_.teams.clear();
  EXPECT_TRUE(tickets_.ListAllTicketBoards(ctx_).empty());
  BoardCountsDTO none = tickets_.GetTicketBoardCounts(ctx_);
  EXPECT_TRUE(none.counts.empty());
  EXPECT_EQ(none.total, 0);
}

TEST_F(TicketServiceTest, MalformedAnswersAndFailuresGiveErrorsNotRecords) {
  auto board = tickets_.CreateTicketBoard(ctx_, {.team_id = kTeamA, .name = "Q"});
  ASSERT_TRUE(board);
  service_.Fault("/tags", "garbage");
  auto garbled = tickets_.ListTicketTags(ctx_, kTeamA, board->id);
  ASSERT_FALSE(garbled);
  // Undecodable JSON fails with the "unmarshal response: " prefix instead of yielding empty
  // records.
  EXPECT_TRUE(garbled.error().Text().starts_with("unmarshal response: ")) << garbled.error().Text();
  service_.Fault("/tickets/boards/" + std::to_string(board->id) + "/tickets", "fail");
  auto failed = tickets_.ListTickets(ctx_, {.team_id = kTeamA, .board_id = board->id});
  ASSERT_FALSE(failed);
  // A service failure is reported as "list tickets failed: " followed by the service's error text.
  EXPECT_EQ(failed.error().Text(), "list tickets failed: internal trouble");
  ASSERT_TRUE(tickets_.DeleteTicketBoard(ctx_, kTeamA, board->id));
}

// TicketQuery sends only the filters that are set. An empty request gives an empty string, and
// offset 0 is dropped while limit 50 is kept. Keys are sorted by name, and values are
// form-escaped, so "a&b c" becomes a%26b+c.
TEST(TicketQueryTest, OnlySetFiltersGoOutSortedAndEscaped) {
  struct Case {
    TicketListRequest request;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{.offset = 0, .limit = 50}, "limit=50"},
      {{.status = "open",
        .assigned_to = "me",
        .inbox_id = 4,
        .search = "a&b c",
        .offset = 20,
        .limit = 10},
       "assigned_to=me&inbox_id=4&limit=10&offset=20&search=a%26b+c&status=open"},
  };
  for (const auto& c : cases) EXPECT_EQ(TicketService::TicketQuery(c.request), c.want);
}

}  // namespace
}  // namespace nimbra::testing
