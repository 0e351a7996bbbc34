// Reply, reply-all and forward pre-filling: subject prefixes, recipients, quotations and
// threading, from stored messages.
#include "backend/services/compose_preparation.h"

#include <gtest/gtest.h>

#include "compose/compose_fixture.h"

namespace nimbra::testing {
namespace {

Timestamp At(int year, int month, int day, int hour, int minute) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute};
}

Message Source() {
  return Message{.message_id = "orig-1@example.com",
                 .subject = "Plans",
                 .from_address = "ann@example.com",
                 .from_name = "Ann",
                 .to_addresses = R"([{"name":"Me","address":"me@example.test"},)"
                                 R"({"name":"Bob","address":"bob@example.org"}])",
                 .cc_addresses = R"([{"name":"","address":"ME@Example.Test"},)"
                                 R"({"name":"Bobby","address":"BOB@example.org"},)"
                                 R"({"name":"Cy","address":"cy@example.net"}])",
                 .references = "  <a@x>\t<b@x>  ",
                 .date = At(2025, 3, 5, 9, 7),
                 .preview_text = "preview only",
                 .body_text = "line one\nline two"};
}

// The table pins the prefix rules: an existing "RE:" is detected without regard to case and kept
// as written rather than doubled, surrounding spaces are trimmed, an empty subject still gets a
// prefix, "FWD:" counts as a forward prefix while "Fw:" does not, and "Reply needed" shows that a
// leading "Re" without a colon is not a prefix.
TEST(ComposePreparation, SubjectPrefixes) {
  struct Case {
    const char* subject;
    const char* re;
    const char* fwd;
  };
  const Case cases[] = {
      {"RE: Hello", "RE: Hello", "Fwd: RE: Hello"},
      {"  Hello  ", "Re: Hello", "Fwd: Hello"},
      {"", "Re: ", "Fwd: "},
      {"FWD: report", "Re: FWD: report", "FWD: report"},
      {"Fw: report", "Re: Fw: report", "Fwd: Fw: report"},
      {"Reply needed", "Re: Reply needed", "Fwd: Reply needed"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the subject of the case being checked.
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(AddRePrefix(c.subject), c.re);
    EXPECT_EQ(AddFwdPrefix(c.subject), c.fwd);
  }
}

// Hour 0 prints as 12 AM and hour 12 as 12 PM, while 23 prints as 11 PM; minutes are zero-padded,
// but the day and hour are not.
TEST(ComposePreparation, QuoteDateUsesTwelveHourClock) {
  EXPECT_EQ(FormatQuoteDate(At(2025, 3, 5, 9, 7)), "Mar 5, 2025 at 9:07 AM");
  EXPECT_EQ(FormatQuoteDate(At(2024, 12, 31, 0, 5)), "Dec 31, 2024 at 12:05 AM");
  EXPECT_EQ(FormatQuoteDate(At(2024, 7, 1, 12, 30)), "Jul 1, 2024 at 12:30 PM");
  EXPECT_EQ(FormatQuoteDate(At(2024, 7, 1, 23, 59)), "Jul 1, 2024 at 11:59 PM");
}

// Bob appears in To and again as BOB in Cc, and the user is passed in mixed case, so both dropping
// the user and dropping repeats must ignore case; the first spelling of Bob is the one kept.
TEST(ComposePreparation, ReplyAllLeavesOutTheUserAndTheTargetAndRepeats) {
  Message m = Source();
  EXPECT_EQ(ReplyAllCCAddresses(m, "Me@EXAMPLE.test"),
            (std::vector<AddressDTO>{{"Bob", "bob@example.org"}, {"Cy", "cy@example.net"}}));

  // With a Reply-To list, that list is the target and the sender becomes a copy when listed.
  m.reply_to = R"([{"name":"List","address":"list@example.com"}])";
  m.cc_addresses = R"([{"name":"Ann","address":"ann@example.com"}])";
  // Ann no longer gets the reply directly, so the Cc list keeps her, after the remaining To
  // entries; the Reply-To list itself is left out because it already receives the reply.
  EXPECT_EQ(ReplyToAddresses(m), (std::vector<AddressDTO>{{"List", "list@example.com"}}));
  EXPECT_EQ(ReplyAllCCAddresses(m, "me@example.test"),
            (std::vector<AddressDTO>{{"Bob", "bob@example.org"}, {"Ann", "ann@example.com"}}));

  // Reply-To that does not parse as a JSON address list falls back to the sender's name and
  // address instead of failing.
  m.reply_to = "not json";
  EXPECT_EQ(ReplyToAddresses(m), (std::vector<AddressDTO>{{"Ann", "ann@example.com"}}));
}

TEST(ComposePreparation, QuotationsAndForwardBlocks) {
  Message m = Source();
  // The header line names the date, the sender as "Name <address>" and "wrote:", and each body
  // line is quoted with "> ".
  EXPECT_EQ(
      BuildQuotedReplyText(m),
      "\n\nOn Mar 5, 2025 at 9:07 AM, Ann <ann@example.com> wrote:\n> line one\n> line two\n");
  // With no body text, the preview text is quoted in its place.
  m.body_text.clear();
  EXPECT_EQ(BuildQuotedReplyText(m),
            "\n\nOn Mar 5, 2025 at 9:07 AM, Ann <ann@example.com> wrote:\n> preview only\n");
  // Without an HTML body, both HTML builders return an empty string.
  EXPECT_EQ(BuildQuotedReplyHTML(m), "");
  EXPECT_EQ(BuildForwardHTML(m), "");
  // The To line comes from the stored JSON list as "Name <address>" pairs joined by ", "; no Cc
  // line is expected, although the message has Cc entries.
  EXPECT_EQ(BuildForwardText(m),
            "\n\n---------- Forwarded message ----------\nFrom: Ann <ann@example.com>\n"
            "Date: Mar 5, 2025 at 9:07 AM\nSubject: Plans\n"
            "To: Me <me@example.test>, Bob <bob@example.org>\n\npreview only");

  // Names and subjects are other people's text: in the HTML they stay text; the body is HTML.
  m.from_name = "<img src=x onerror=alert(1)>";
  m.subject = "a & b";
  m.body_html = "<p>hi</p>";
  const std::string quoted = BuildQuotedReplyHTML(m);
  // The sender's name and the brackets around the address are escaped, while body_html is inserted
  // unescaped inside the blockquote.
  EXPECT_EQ(quoted,
            "<br><br><div class=\"reply-quote\"><p>On Mar 5, 2025 at 9:07 AM, "
            "&lt;img src=x onerror=alert(1)&gt; &lt;ann@example.com&gt; wrote:</p>"
            "<blockquote><p>hi</p></blockquote></div>");
  const std::string forwarded = BuildForwardHTML(m);
  // Only the Subject and To lines are checked, by substring; "&" becomes "&amp;" and the address
  // brackets are escaped.
  EXPECT_NE(forwarded.find("<b>Subject:</b> a &amp; b<br><b>To:</b> Me &lt;me@example.test&gt;"),
            std::string::npos)
      << forwarded;
  // No raw "<img" anywhere shows that the sender's name is escaped in the forward block too.
  EXPECT_EQ(forwarded.find("<img"), std::string::npos);
}

TEST(ComposePreparation, ReferencesEndWithTheMessageID) {
  Message m = Source();
  // Stored References are split on any whitespace with their brackets kept, and the message ID is
  // appended in its stored form without brackets.
  EXPECT_EQ(BuildReplyReferences(m),
            (std::vector<std::string>{"<a@x>", "<b@x>", "orig-1@example.com"}));
  // An empty message ID is not appended.
  m.message_id.clear();
  EXPECT_EQ(BuildReplyReferences(m), (std::vector<std::string>{"<a@x>", "<b@x>"}));
}

class PrepareComposeTest : public ComposeTest {};

TEST_F(PrepareComposeTest, ByComposeTypeFromTheStore) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  const std::string me = AddressOf(account);
  // The Cc is the user's own address in upper case, so reply-all must recognise it without regard
  // to case; the body has a text part and a text attachment.
  Deliver(box, "INBOX",
          "From: Ann <ann@example.com>\r\nTo: " + me +
              ", Bob <bob@example.org>\r\nCc: " + AsciiUppercase(me) +
              "\r\nSubject: Plans\r\nMessage-ID: <p1@example.com>\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
              "Content-Type: text/plain\r\n\r\nsee file\r\n--b\r\nContent-Type: text/plain\r\n"
              "Content-Disposition: attachment; filename=notes.txt\r\n\r\nnotes\r\n--b--\r\n");
  Sync(account);
  const std::vector<Message> inbox = MessagesIn(FolderAt(account, "INBOX").id);
  ASSERT_EQ(inbox.size(), 1u);
  const int64_t id = inbox[0].id;
  // The quote and the forwarded attachment both come from the fetched body, so the fetch must
  // succeed before any compose type is prepared.
  ASSERT_TRUE(access_->FetchMessageBody(ctx_, id));

  auto all = send_->PrepareCompose(ctx_, id, "reply_all");
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->to, (std::vector<AddressDTO>{{"Ann", "ann@example.com"}}));
  EXPECT_EQ(all->cc, (std::vector<AddressDTO>{{"Bob", "bob@example.org"}}));
  EXPECT_EQ(all->subject, "Re: Plans");
  // The stored ID carries no brackets; References holds only it because the delivered message has
  // no References header.
  EXPECT_EQ(all->in_reply_to, "p1@example.com");
  EXPECT_EQ(all->references, (std::vector<std::string>{"p1@example.com"}));
  EXPECT_TRUE(all->body_text.ends_with("> see file\n")) << all->body_text;
  // Replies carry no attachments; the forward below carries the one attachment part.
  EXPECT_TRUE(all->attachments.empty());

  auto forward = send_->PrepareCompose(ctx_, id, "forward");
  ASSERT_TRUE(forward) << forward.error().Text();
  EXPECT_TRUE(forward->to.empty());
  EXPECT_TRUE(forward->in_reply_to.empty());
  EXPECT_TRUE(forward->references.empty());
  EXPECT_EQ(forward->subject, "Fwd: Plans");
  ASSERT_EQ(forward->attachments.size(), 1u);
  EXPECT_EQ(forward->attachments[0].filename, "notes.txt");
  // A nonzero ID ties the forwarded attachment to an attachment row already in the store.
  EXPECT_NE(forward->attachments[0].attachment_id, 0);

  // "new" gives an empty form even when it names an existing message.
  auto blank = send_->PrepareCompose(ctx_, id, "new");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->subject.empty() && blank->to.empty() && blank->body_text.empty());

  // "new" also fails for an unknown ID, so the message is looked up whatever the type, and the
  // not-found error stays detectable through the "get message: " wrapping.
  for (const char* type : {"reply", "forward", "new"}) {
    auto missing = send_->PrepareCompose(ctx_, 999999, type);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Text().starts_with("get message: ")) << missing.error().Text();
    EXPECT_TRUE(is(missing.error(), ErrNotFound));
  }
}

}  // namespace
}  // namespace nimbra::testing
