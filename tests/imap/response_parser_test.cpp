// The IMAP response grammar, one production at a time, and the helpers that turn parsed data
// into contract records.
#include "backend/mailclient/imap/response_parser.h"

#include <gtest/gtest.h>

#include "backend/mailclient/imap/command_builder.h"
#include "backend/mailclient/imap/message_data.h"
#include "backend/mailclient/imap/modified_utf7.h"
#include "backend/mailclient/imap/session.h"
#include "backend/mailclient/mail_date.h"

namespace nimbra::imap {
namespace {

// Unwraps a parse result into one untagged data kind. A parse error or a different kind records a
// non-fatal failure and yields a default T, so the calling test keeps running and fails on its
// later checks instead of crashing.
template <typename T>
T Untagged(const Result<Response>& r) {
  if (!r) {
    ADD_FAILURE() << r.error().Text();
    return T{};
  }
  // Tagged status lines and continuation requests are other alternatives of the Response variant,
  // so get_if yields null for them.
  auto* u = std::get_if<UntaggedResponse>(&*r);
  if (u == nullptr || !std::holds_alternative<T>(u->data)) {
    ADD_FAILURE() << "unexpected response kind";
    return T{};
  }
  return std::get<T>(u->data);
}

TEST(ResponseParserTest, StatusResponsesAndCodes) {
  // A tagged NO with a bracketed code is split into tag, kind, code name and trailing text;
  // CompletionError rebuilds them as "imap: NO [code] text".
  auto tagged = ParseResponse("A0001 NO [AUTHENTICATIONFAILED] Authentication failed.");
  ASSERT_TRUE(tagged);
  auto status = std::get<StatusResponse>(*tagged);
  EXPECT_EQ(status.tag, "A0001");
  EXPECT_EQ(status.kind, StatusKind::No);
  ASSERT_TRUE(status.code);
  EXPECT_EQ(status.code->name, "AUTHENTICATIONFAILED");
  EXPECT_EQ(status.text, "Authentication failed.");
  EXPECT_EQ(CompletionError(status).Text(),
            "imap: NO [AUTHENTICATIONFAILED] Authentication failed.");

  // Code arguments: one number kept as text, and a parenthesised flag list flattened to its items,
  // including the \* wildcard.
  auto ok = Untagged<StatusResponse>(ParseResponse("* OK [UIDVALIDITY 3857529045] UIDs valid"));
  ASSERT_TRUE(ok.code);
  EXPECT_EQ(ok.code->args, std::vector<std::string>{"3857529045"});
  auto flags = Untagged<StatusResponse>(
      ParseResponse("* OK [PERMANENTFLAGS (\\Answered \\Flagged \\*)] Limited"));
  EXPECT_EQ(flags.code->args, (std::vector<std::string>{"\\Answered", "\\Flagged", "\\*"}));
  // Capabilities inside a response code keep the server's case, unlike the CAPABILITY data line in
  // the next test, which is upper-cased.
  auto caps = Untagged<StatusResponse>(ParseResponse("* OK [CAPABILITY IMAP4rev1 IDLE] ready"));
  EXPECT_EQ(caps.code->args, (std::vector<std::string>{"IMAP4rev1", "IDLE"}));
  auto bye = Untagged<StatusResponse>(ParseResponse("* BYE going away"));
  EXPECT_EQ(bye.kind, StatusKind::Bye);
  // A continuation request carries only the text after "+ ".
  auto cont = ParseResponse("+ idling");
  ASSERT_TRUE(cont);
  EXPECT_EQ(std::get<ContinuationRequest>(*cont).text, "idling");
}

TEST(ResponseParserTest, CountsCapabilitiesAndFlags) {
  EXPECT_EQ(Untagged<ExistsData>(ParseResponse("* 23 EXISTS")).count, 23u);
  EXPECT_EQ(Untagged<ExpungeData>(ParseResponse("* 4 EXPUNGE")).seq, 4u);
  // Keywords match regardless of case: lowercase "recent" still yields RecentData.
  EXPECT_EQ(Untagged<RecentData>(ParseResponse("* 2 recent")).count, 2u);
  // Capability data is upper-cased, so "imap4rev1" and "Idle" come back as IMAP4REV1 and IDLE.
  EXPECT_EQ(Untagged<CapabilityData>(ParseResponse("* CAPABILITY imap4rev1 Idle MOVE")).capabilities,
            (std::vector<std::string>{"IMAP4REV1", "IDLE", "MOVE"}));
  EXPECT_EQ(Untagged<FlagsData>(ParseResponse("* FLAGS (\\Seen $Junk)")).flags,
            (std::vector<std::string>{"\\Seen", "$Junk"}));
  EXPECT_EQ(Untagged<SearchData>(ParseResponse("* SEARCH 1 2 3")).numbers,
            (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(Untagged<SearchData>(ParseResponse("* SEARCH")).numbers.empty());
  // A trailing parenthesised MODSEQ is accepted and not counted among the numbers.
  EXPECT_EQ(Untagged<SearchData>(ParseResponse("* SEARCH 7 (MODSEQ 917162500)")).numbers,
            std::vector<uint32_t>{7});
  // A non-numeric item, a negative number and 4294967296 (one past the uint32 maximum) are each
  // rejected rather than skipped or truncated.
  for (const char* bad : {"* SEARCH 1 x", "* SEARCH -1", "* SEARCH 4294967296"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseResponse(bad));
  }
  // An unrecognised keyword after a number still parses, as UnknownData with the keyword kept.
  EXPECT_EQ(Untagged<UnknownData>(ParseResponse("* 3 XWEIRD")).name, "XWEIRD");
}

TEST(ResponseParserTest, VanishedAndLsub) {
  // A comma-separated UID set: lone numbers become one-element ranges, and the order sent is kept
  // (7 stays last).
  auto earlier = Untagged<VanishedData>(ParseResponse("* VANISHED (EARLIER) 41,43:116,7"));
  EXPECT_TRUE(earlier.earlier);
  EXPECT_EQ(earlier.ranges,
            (std::vector<std::pair<uint32_t, uint32_t>>{{41, 41}, {43, 116}, {7, 7}}));
  // A reversed range 9:3 is normalised to {3, 9}; without (EARLIER) the flag stays false.
  EXPECT_FALSE(Untagged<VanishedData>(ParseResponse("* VANISHED 9:3")).earlier);
  EXPECT_EQ(Untagged<VanishedData>(ParseResponse("* VANISHED 9:3")).ranges,
            (std::vector<std::pair<uint32_t, uint32_t>>{{3, 9}}));
  // Rejected: an empty set, a tag other than EARLIER, the * wildcard, UID 0, an overflowing number
  // and an empty set element.
  for (const char* bad : {"* VANISHED", "* VANISHED (LATER) 1", "* VANISHED 1:*", "* VANISHED 0",
                          "* VANISHED 4294967296", "* VANISHED 1,,2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseResponse(bad));
  }
  // LSUB and LIST share ListData; only the lsub flag tells them apart.
  EXPECT_TRUE(Untagged<ListData>(ParseResponse(R"(* LSUB () "/" Later)")).lsub);
  EXPECT_FALSE(Untagged<ListData>(ParseResponse(R"(* LIST () "/" Later)")).lsub);
}

TEST(ResponseParserTest, FramedLiteralsAreMovedIntoTheResult) {
  // Two literals: {12} holds "hello", CR LF and "there" (5 + 2 + 5 = 12 bytes, so its CR LF is
  // content, not a line end), and {0} is empty.
  const std::string wire = "* 2 FETCH (UID 8 BODY[] {12}\r\nhello\r\nthere BODY[HEADER] {0}\r\n)";
  // FrameResponse cuts each announced literal out of the byte stream into literals, in order;
  // ParseResponse then consumes them where the {n} markers stand.
  auto framed = FrameResponse(wire, ReadLimits{});
  ASSERT_TRUE(framed) << framed.error().Text();
  EXPECT_EQ(framed->literals, (std::vector<std::string>{"hello\r\nthere", ""}));
  auto fetch = Untagged<FetchData>(ParseResponse(*framed, ReadLimits{}));
  ASSERT_EQ(fetch.sections.size(), 2u);
  EXPECT_EQ(fetch.sections[0].content, "hello\r\nthere");
  EXPECT_EQ(fetch.sections[1].content, "");
  EXPECT_EQ(fetch.uid, 8u);
  // A literal that does not match its announcement is no response.
  RawResponse forged{.text = "* 2 FETCH (BODY[] {5}\r\n)", .literals = {"abc"}};
  EXPECT_FALSE(ParseResponse(forged, ReadLimits{}));
  // Framing also fails when the stream ends before the 50 announced bytes have arrived.
  EXPECT_FALSE(FrameResponse("* 2 FETCH (BODY[] {50}\r\nshort)", ReadLimits{}));
}

TEST(ResponseParserTest, ListWithExtendedDataAndStatus) {
  // The mailbox name arrives in modified UTF-7 and is returned decoded; the trailing parenthesised
  // extended data is kept as name and value pairs.
  auto list = Untagged<ListData>(ParseResponse(
      R"(* LIST (\HasChildren \Subscribed) "/" "Work/&AMk-t&AOk-" ("CHILDINFO" ("SUBSCRIBED")))"));
  EXPECT_EQ(list.attributes, (std::vector<std::string>{"\\HasChildren", "\\Subscribed"}));
  EXPECT_EQ(list.delimiter, '/');
  EXPECT_EQ(list.mailbox, "Work/Été");
  ASSERT_EQ(list.extended.size(), 1u);
  EXPECT_EQ(list.extended[0].first, "CHILDINFO");
  ASSERT_EQ(list.extended[0].second.list.size(), 1u);
  EXPECT_EQ(list.extended[0].second.list[0].text, "SUBSCRIBED");

  // The string overload accepts a literal inline, here a 5-byte mailbox name holding a bare quote;
  // a NIL delimiter leaves the optional empty.
  auto flat = Untagged<ListData>(ParseResponse(R"(* LIST (\Noselect) NIL {5})" "\r\nab\"cd"));
  EXPECT_FALSE(flat.delimiter);
  EXPECT_EQ(flat.mailbox, "ab\"cd");
  // The quoted "\\" unescapes to a single backslash delimiter.
  auto escaped = Untagged<ListData>(ParseResponse(R"(* LIST () "\\" INBOX)"));
  EXPECT_EQ(escaped.delimiter, '\\');

  // HIGHESTMODSEQ 90000000000 does not fit in 32 bits, so that field must be wider; RECENT is
  // absent, so recent stays empty.
  auto status = Untagged<StatusData>(ParseResponse(
      "* STATUS INBOX (MESSAGES 3 UIDNEXT 44 UIDVALIDITY 1 UNSEEN 2 HIGHESTMODSEQ 90000000000)"));
  EXPECT_EQ(status.mailbox, "INBOX");
  EXPECT_EQ(status.messages, 3u);
  EXPECT_EQ(status.uid_next, 44u);
  EXPECT_EQ(status.uid_validity, 1u);
  EXPECT_EQ(status.unseen, 2u);
  EXPECT_EQ(status.highest_mod_seq, 90000000000u);
  EXPECT_FALSE(status.recent);
}

TEST(ResponseParserTest, FetchWithEnvelopeStructureAndSections) {
  // One FETCH carrying flags, MODSEQ, size, a full envelope, a two-part multipart structure (plain
  // text plus an inline PNG) and a 36-byte header literal: 16 bytes for List-Id, 18 for
  // Feedback-ID and 2 for the blank line.
  std::string raw =
      "* 12 FETCH (UID 4827 FLAGS (\\Seen $Forwarded) MODSEQ (624140003) RFC822.SIZE 4286 "
      "ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" \"IMAP4rev1 WG mtg summary\" "
      "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) NIL NIL "
      "((NIL NIL \"imap\" \"cac.washington.edu\")) "
      "((NIL NIL \"minutes\" \"CNRI.Reston.VA.US\")(\"John Klensin\" NIL \"KLENSIN\" \"MIT.EDU\")) "
      "NIL \"<x@y> <z@w>\" \"<B27397-0100000@cac.washington.edu>\") "
      "BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1152 23 NIL "
      "NIL NIL NIL)(\"IMAGE\" \"PNG\" (\"NAME\" \"a.png\") \"<id1>\" NIL \"BASE64\" 400 NIL "
      "(\"INLINE\" (\"FILENAME\" \"a.png\")) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"x\") NIL NIL NIL) "
      "BODY[HEADER.FIELDS (LIST-ID FEEDBACK-ID)] {36}\r\nList-Id: <a.b>\r\nFeedback-ID: 1:2\r\n\r\n)";
  auto fetch = Untagged<FetchData>(ParseResponse(raw));
  EXPECT_EQ(fetch.seq, 12u);
  EXPECT_EQ(fetch.uid, 4827u);
  EXPECT_EQ(fetch.mod_seq, 624140003u);
  EXPECT_EQ(fetch.rfc822_size, 4286);
  ASSERT_TRUE(fetch.flags);
  ASSERT_TRUE(fetch.envelope);
  EXPECT_EQ(fetch.envelope->subject, "IMAP4rev1 WG mtg summary");
  // Envelope fields are positional: date, subject, from, sender, reply-to, to, cc, bcc,
  // in-reply-to, message-id; the cc slot holds two addresses here.
  ASSERT_EQ(fetch.envelope->cc.size(), 2u);
  EXPECT_EQ(fetch.envelope->cc[1].name, "John Klensin");
  ASSERT_TRUE(fetch.body_structure);
  EXPECT_TRUE(fetch.body_structure->IsMultipart());
  EXPECT_EQ(fetch.body_structure->subtype, "MIXED");
  ASSERT_EQ(fetch.body_structure->parts.size(), 2u);
  EXPECT_EQ(fetch.body_structure->parts[0].lines, 23u);
  EXPECT_EQ(fetch.body_structure->parts[1].disposition->value, "INLINE");
  ASSERT_EQ(fetch.sections.size(), 1u);
  // The section spec keeps its header field list verbatim.
  EXPECT_EQ(fetch.sections[0].section, "HEADER.FIELDS (LIST-ID FEEDBACK-ID)");

  // BuildEnvelope strips the angle brackets from the Message-ID, keeps only the first of the two
  // In-Reply-To ids, maps \Seen to is_read while $Forwarded maps to nothing, converts 02:23:25
  // -0700 to 09:23:25 UTC, and canonicalises header names (Feedback-ID becomes Feedback-Id).
  auto envelope = BuildEnvelope(fetch);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->message_id, "B27397-0100000@cac.washington.edu");
  EXPECT_EQ(envelope->in_reply_to, "x@y");
  EXPECT_EQ(envelope->flags, (MessageFlags{.is_read = true}));
  EXPECT_EQ(FormatRFC3339(envelope->date), "1996-07-17T09:23:25Z");
  EXPECT_FALSE(envelope->has_attachments);  // only an inline image
  EXPECT_EQ(envelope->classification_headers.at("List-Id"), std::vector<std::string>{"<a.b>"});
  EXPECT_EQ(envelope->classification_headers.at("Feedback-Id"), std::vector<std::string>{"1:2"});

  // A response missing requested items is not an envelope.
  auto partial = Untagged<FetchData>(ParseResponse("* 3 FETCH (FLAGS (\\Seen) UID 9)"));
  // This one lacks ENVELOPE and RFC822.SIZE.
  EXPECT_FALSE(BuildEnvelope(partial));
}

TEST(ResponseParserTest, MessageRfc822AndUnknownItems) {
  // Unknown items such as X-GM-LABELS and BINARY.SIZE[1] are skipped without losing the UID after
  // them; the message/rfc822 part's inner body becomes its single child; BODY[]<0> records origin
  // 0.
  auto fetch = Untagged<FetchData>(ParseResponse(
      "* 1 FETCH (X-GM-LABELS (\\Inbox \"a b\") BINARY.SIZE[1] 20 BODYSTRUCTURE (\"message\" "
      "\"rfc822\" NIL NIL NIL \"7bit\" 100 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
      "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1) 5 NIL (\"attachment\" NIL) NIL) UID 5 "
      "BODY[]<0> {3}\r\nabc)"));
  EXPECT_EQ(fetch.uid, 5u);
  ASSERT_TRUE(fetch.body_structure);
  ASSERT_EQ(fetch.body_structure->parts.size(), 1u);
  EXPECT_EQ(fetch.body_structure->parts[0].subtype, "plain");
  // The "attachment" disposition on the message/rfc822 part is what makes this count.
  EXPECT_TRUE(BodyStructureHasAttachments(&*fetch.body_structure));
  ASSERT_EQ(fetch.sections.size(), 1u);
  EXPECT_EQ(fetch.sections[0].origin, 0u);
  EXPECT_EQ(fetch.sections[0].content, "abc");
}

TEST(ResponseParserTest, MalformedAndHostileInputFails) {
  // Each case is truncated or malformed: an overflowing count, UID without a value, an unclosed
  // list, a literal shorter than announced, a non-numeric length, a two-field envelope, an
  // unterminated LIST, a non-numeric STATUS value, an unknown status word, an unclosed code and an
  // unclosed section bracket.
  const char* cases[] = {
      "",
      "*",
      "* 4294967296 EXISTS",
      "* 1 FETCH (UID)",
      "* 1 FETCH (UID 1",
      "* 1 FETCH (BODY[] {10}\r\nabc)",
      "* 1 FETCH (BODY[] {x}\r\nabc)",
      "* 1 FETCH (ENVELOPE (NIL NIL))",
      "* LIST (\\A \"/\" x",
      "* STATUS INBOX (MESSAGES x)",
      "A1 MAYBE done",
      "* OK [CAPABILITY IMAP4rev1",
      "* 1 FETCH (BODY[HEADER.FIELDS (A B] \"x\")",
  };
  for (const char* raw : cases) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(ParseResponse(raw));
  }
  // Nesting beyond the limit is refused, not recursed into.
  std::string deep = "* 1 FETCH (BODYSTRUCTURE ";
  // 100 opening parentheses nest far past the max_depth of 32 set below; each closing one is
  // followed by a multipart subtype so the text stays well formed apart from its depth.
  for (int i = 0; i < 100; ++i) deep += "(";
  deep += "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1";
  for (int i = 0; i < 100; ++i) deep += ") \"mixed\"";
  deep += ")";
  auto parsed = ParseResponse(deep, ReadLimits{.max_depth = 32});
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().Text().find("nesting too deep"), std::string::npos);
}

TEST(ResponseParserTest, LiteralAnnouncements) {
  // Only a count at the very end of the line counts: {42} gives 42, and the non-synchronising {3+}
  // form is read too.
  EXPECT_EQ(*LiteralAnnouncement("* 1 FETCH (BODY[] {42}", 100), 42u);
  EXPECT_EQ(*LiteralAnnouncement("A1 LOGIN {3+}", 100), 3u);
  // With no trailing literal the result is ok but holds an empty optional; a brace count in
  // mid-line does not count.
  EXPECT_FALSE(*LiteralAnnouncement("* OK done", 100));
  EXPECT_FALSE(*LiteralAnnouncement("* OK {5} inside", 100));
  // A count over the limit (101 > 100) or too big for any integer is an error, not an absent
  // literal.
  EXPECT_FALSE(LiteralAnnouncement("* 1 FETCH (BODY[] {101}", 100));
  EXPECT_FALSE(LiteralAnnouncement("* 1 FETCH (BODY[] {99999999999999999999999}", 100));
}

// One attachment case: a name for the trace, a body structure in wire form and the expected
// answer.
struct AttachmentCase {
  const char* name;
  const char* structure;
  bool want;
};

TEST(BodyStructureTest, AttachmentDetection) {
  // Rules covered: a PDF counts even without a disposition, an inline image does not, an
  // ATTACHMENT disposition counts in any case, plain text alone does not, and text/calendar counts
  // only when it has a name parameter.
  const AttachmentCase cases[] = {
      {"pdf_without_disposition",
       "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1)"
       "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 10 NIL NIL NIL NIL) \"mixed\")",
       true},
      {"inline_png",
       "((\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1)(\"image\" \"png\" NIL \"<c>\" NIL \"base64\" 10 "
       "NIL (\"inline\" NIL) NIL NIL) \"related\")",
       false},
      {"text_plain_attachment",
       "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL (\"ATTACHMENT\" (\"filename\" \"a.txt\")) "
       "NIL NIL)",
       true},
      {"plain_text_only", "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 1 1)", false},
      {"calendar_with_name",
       "(\"text\" \"calendar\" (\"name\" \"invite.ics\") NIL NIL \"7bit\" 1 1)", true},
      {"calendar_without_name", "(\"text\" \"calendar\" NIL NIL NIL \"7bit\" 1 1)", false},
  };
  for (const auto c : cases) {
    SCOPED_TRACE(c.name);
    // ParseBody reads straight from a tokenizer, with the depth limit passed directly instead of
    // through ReadLimits.
    Tokenizer in(c.structure);
    auto body = ParseBody(in, 32);
    ASSERT_TRUE(body) << body.error().Text();
    EXPECT_EQ(BodyStructureHasAttachments(&*body), c.want);
  }
  // A null structure has no attachments.
  EXPECT_FALSE(BodyStructureHasAttachments(nullptr));
}

TEST(MessageDataTest, AddressesFlagsNamesAndHeaders) {
  // The encoded-word name is decoded; group markers, a mailbox without host opening a group and an
  // empty entry closing it, are dropped, including the empty undisclosed-recipients group.
  std::vector<EnvelopeAddress> list = {
      {.name = "=?utf-8?B?w4lsaXNl?=", .mailbox = "elise", .host = "example.fr"},
      {.mailbox = "team"},  // group start: its name is not an address
      {.name = "Ann", .mailbox = "ann", .host = "example.org"},
      {},  // group end
      {.mailbox = "undisclosed-recipients"},
      {},
  };
  EXPECT_EQ(ImapAddresses(list),
            (std::vector<Address>{{"Élise", "elise@example.fr"}, {"Ann", "ann@example.org"}}));

  // Flags map by exact spelling only: lowercase \seen and $Junk set nothing.
  EXPECT_EQ(MapFlags({"\\Flagged"}), (MessageFlags{.is_starred = true}));
  EXPECT_EQ(MapFlags({"\\seen", "$Junk"}), MessageFlags{});  // exact spelling only

  // Base name is the text after the last delimiter; a trailing delimiter yields an empty name, and
  // no delimiter returns the whole name.
  EXPECT_EQ(MailboxBaseName("INBOX/Work/2024", '/'), "2024");
  EXPECT_EQ(MailboxBaseName("INBOX/Work/", '/'), "");
  EXPECT_EQ(MailboxBaseName("INBOX.Work", std::nullopt), "INBOX.Work");

  // Each hyphen-separated word is capitalised and the rest lowercased; a key containing a space is
  // returned unchanged.
  EXPECT_EQ(CanonicalHeaderKey("x-campaign-ID"), "X-Campaign-Id");
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
  // A folded line is joined by dropping the CR LF and keeping the leading space; repeated headers
  // collect their values in order; parsing stops at the blank line, so "Body" is not a header.
  auto headers = ParseHeaderBlock(
      "list-unsubscribe: <mailto:u@x>,\r\n <https://x/u>\r\nPrecedence: bulk\r\n"
      "Precedence: list\r\n\r\nBody: not a header\r\n");
  EXPECT_EQ(headers.at("List-Unsubscribe"),
            std::vector<std::string>{"<mailto:u@x>, <https://x/u>"});
  EXPECT_EQ(headers.at("Precedence"), (std::vector<std::string>{"bulk", "list"}));
  EXPECT_EQ(headers.count("Body"), 0u);
}

TEST(MailDateTest, ParsesTheForms) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: not a date
  } cases[] = {
      {"Mon, 2 Jan 2006 15:04:05 -0700", "2006-01-02T22:04:05Z"},
      {"2 Jan 2006 15:04 +0000", "2006-01-02T15:04:00Z"},
      {"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)", "1996-07-17T09:23:25Z"},
      {"Fri, 21 Nov 97 09:55:06 GMT", "1997-11-21T09:55:06Z"},
      {"Tue, 1 Jul 2003 10:52:37 EDT", "2003-07-01T14:52:37Z"},
      {"31 Feb 2024 10:00:00 +0000", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const auto c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseMailDate(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(FormatRFC3339(*got), c.want);
    }
  }
}

TEST(CommandBuilderTest, ChoosesTheArgumentForm) {
  // A secret with a space and a quote goes out quoted with the quote escaped, and the log text
  // masks it as ***.
  auto login = CommandBuilder("LOGIN").AString("bob").Secret("p a\"ss").Build();
  ASSERT_EQ(login.chunks.size(), 1u);
  EXPECT_EQ(login.chunks[0], "LOGIN bob \"p a\\\"ss\"");
  EXPECT_EQ(login.log_text, "LOGIN bob ***");

  // A non-ASCII secret goes as a literal in its own chunk: "pässword" is 9 bytes because ä takes 2
  // in UTF-8; the log text never contains it.
  auto literal = CommandBuilder("LOGIN").AString("bob").Secret("pässword").Build();
  ASSERT_EQ(literal.chunks.size(), 2u);
  EXPECT_EQ(literal.chunks[0], "LOGIN bob {9}\r\n");
  EXPECT_EQ(literal.chunks[1], "pässword");
  EXPECT_EQ(literal.log_text.find("pässword"), std::string::npos);

  // "inbox" is normalised to INBOX; other names are encoded to modified UTF-7 (é as &AOk-, & as
  // &-) and quoted because of their spaces.
  auto select = CommandBuilder("SELECT").Mailbox("inbox").Build();
  EXPECT_EQ(select.chunks[0], "SELECT INBOX");
  auto other = CommandBuilder("SELECT").Mailbox("Réunions & Co").Open().Token("CONDSTORE").Close().Build();
  EXPECT_EQ(other.chunks[0], "SELECT \"R&AOk-unions &- Co\" (CONDSTORE)");
  // An empty string, the word NIL and a wildcard character are all forced into quotes.
  EXPECT_EQ(CommandBuilder("X").AString("").AString("NIL").AString("a*b").Build().chunks[0],
            "X \"\" \"NIL\" \"a*b\"");
  // The set is sorted, the duplicate 3 removed, and the run 1, 2, 3 collapsed: "1:3,7,9".
  EXPECT_EQ(FormatSequenceSet({9, 1, 2, 3, 7, 3}), "1:3,7,9");
}

TEST(ModifiedUtf7Test, RoundTripsAndRejectsInvalid) {
  // Round trips include a literal ampersand and an emoji outside the basic plane.
  for (const char* name : {"INBOX", "Été", "日本語/メール", "a&b", "😀 emoji", "~tilde"}) {
    SCOPED_TRACE(name);
    auto decoded = DecodeModifiedUtf7(EncodeModifiedUtf7(name));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, name);
  }
  EXPECT_EQ(EncodeModifiedUtf7("Entwürfe"), "Entw&APw-rfe");
  // Rejected: a lone ampersand, raw non-ASCII bytes, and encoded runs the decoder refuses.
  for (const char* bad : {"&", "&AGE-", "&Jjo!-", "caf\xc3\xa9", "&AGEAYg-", "&2D0-"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeModifiedUtf7(bad));
  }
}

}  // namespace
}  // namespace nimbra::imap
