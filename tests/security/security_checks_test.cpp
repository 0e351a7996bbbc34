// Sender and link checks over hostile and clean messages, and the analysis result's JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/security_dto_json.h"
#include "backend/platform/dns_resolver.h"
#include "backend/services/security_analyzer.h"
#include "backend/services/security_link_checks.h"
#include "backend/services/security_sender_checks.h"
#include "support/captured_log.h"

namespace nimbra::testing {
namespace {

using Context_ = std::map<std::string, std::string>;

// A Reply-To is set only when one is given, so an empty string means no Reply-To at all rather
// than an empty address.
MessageDTO From(std::string name, std::string address, std::string reply_to = "") {
  MessageDTO m;
  m.from = {.name = std::move(name), .address = std::move(address)};
  if (!reply_to.empty()) m.reply_to = std::vector<AddressDTO>{{.name = "", .address = reply_to}};
  return m;
}

// The display-name address is compared with the From domain, and a sub-domain in either direction
// counts as the same domain, but a bare suffix such as badexample.com does not. Reply-To is
// compared without regard to case. A From address with two at signs turns off every sender check,
// and display text with spaced at signs is not taken as an address.
TEST(SecuritySenderChecks, DisplayNameAndReplyToAgainstTheFromDomain) {
  struct Case {
    const char* what;
    MessageDTO message;
    std::vector<std::pair<std::string, std::string>> want;  // title, severity
  };
  const std::vector<Case> cases = {
      {"clean", From("Ann", "ann@example.com"), {}},
      {"display name on another domain",
       From("service@paypal.com", "x@evil.example"),
       {{"Sender address mismatch", "danger"}}},
      {"display name on a sub-domain", From("a@mail.example.com", "b@example.com"), {}},
      {"from on a sub-domain of the display name", From("a@example.com", "b@eu.example.com"), {}},
      {"look-alike suffix is no sub-domain",
       From("a@example.com", "b@badexample.com"),
       {{"Sender address mismatch", "danger"}}},
      {"reply-to on the own domain in capitals",
       From("Ann", "ann@example.com", "A@EXAMPLE.COM"),
       {}},
      {"reply-to elsewhere",
       From("Ann", "ann@example.com", "ann@collector.example"),
       {{"Reply-To address mismatch", "warning"}}},
      {"both",
       From("support@bank.example (Bank)", "x@evil.example", "y@other.example"),
       {{"Sender address mismatch", "danger"}, {"Reply-To address mismatch", "warning"}}},
      {"two at signs disable every sender check",
       From("service@paypal.com", "x@y@evil.example", "z@other.example"),
       {}},
      {"no at sign", From("service@paypal.com", "localuser"), {}},
      {"text with an at sign but no address", From("me @ home", "x@evil.example"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sender checks use only the message fields; no DNS look-up is involved.
    auto got = CheckSender(c.message);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Both kinds of mismatch share the type "sender_mismatch" and differ by title and severity.
      // The display-name mismatch comes before the Reply-To mismatch.
      EXPECT_EQ(got[i].type, "sender_mismatch");
      EXPECT_EQ(got[i].title, c.want[i].first);
      EXPECT_EQ(SeverityName(got[i].severity), c.want[i].second);
    }
  }
  // The context keeps the addresses as written but lower-cases the domains, for example
  // "PayPal.com" becomes "paypal.com" and "Evil.Example" becomes "evil.example".
  auto spoof = CheckSender(From("PayPal <service@PayPal.com>", "x@Evil.Example", "r@c.example"));
  ASSERT_EQ(spoof.size(), 2u);
  EXPECT_EQ(spoof[0].context, (Context_{{"displayedSender", "PayPal <service@PayPal.com>"},
                                        {"actualSender", "x@Evil.Example"},
                                        {"embeddedDomain", "paypal.com"},
                                        {"fromDomain", "evil.example"}}));
  EXPECT_EQ(spoof[1].context, (Context_{{"fromAddress", "x@Evil.Example"},
                                        {"replyToAddress", "r@c.example"},
                                        {"fromDomain", "evil.example"},
                                        {"replyToDomain", "c.example"}}));
}

std::vector<SecurityWarning> Links(const std::string& html) {
  // Collecting anchors from HTML and then checking them is the same path the analyzer takes with a
  // message's HTML body.
  return CheckLinks(CollectLinks(html));
}

TEST(SecurityLinkChecks, EachKindOfLinkGivesItsWarning) {
  struct Case {
    const char* what;
    std::string html;
    std::string link_type;  // empty: no warning
  };
  // Each case gives at most one warning, and linkType says which check fired. A misleading text
  // wins over an IP target. A punycode label, or Latin mixed with Cyrillic, is a homograph, but an
  // all-Cyrillic host is not. Only the shortener's own host counts, and cloud hosting needs a
  // label before the suffix. Only http and https are examined, in any case. Anchors without an end
  // tag are dropped. The host is taken after userinfo and before a backslash.
  const std::vector<Case> cases = {
      {"plain link", R"(<a href="https://example.com/a">Example</a>)", ""},
      {"text names the same host in capitals",
       R"(<a href="https://Example.com/x">https://EXAMPLE.com/y</a>)", ""},
      {"text names another host", R"(<a href="http://evil.example/">https://bank.example</a>)",
       "misleading"},
      {"misleading wins over an IP target",
       R"(<a href="http://192.0.2.7/">https://bank.example/login</a>)", "misleading"},
      {"text split by markup", R"(<a href="http://evil.example">https://bank.<b>example</b></a>)",
       "misleading"},
      {"punycode label", R"(<a href="https://xn--pple-43d.com/">Apple</a>)", "homograph"},
      {"mixed Latin and Cyrillic", "<a href=\"https://p\xD0\xB0ypal.com/\">PayPal</a>",
       "homograph"},
      {"all Cyrillic is no mix", "<a href=\"https://\xD0\xBF\xD1\x80.\xD1\x80\xD1\x84/\">x</a>",
       ""},
      {"shortener", R"(<a href="https://bit.ly/abc">more</a>)", "shortened"},
      {"shortener's sub-domain is another site", R"(<a href="https://www.bit.ly/abc">x</a>)", ""},
      {"IPv4 host with port", R"(<a href="http://192.0.2.1:8080/x">x</a>)", "ip_address"},
      {"IPv6 host", R"(<a href="http://[2001:db8::1]/x">x</a>)", "ip_address"},
      {"cloud hosting", R"(<a href="https://login-bank.web.app/">x</a>)", "cloud_hosting"},
      {"bare hosting domain", R"(<a href="https://web.app/">x</a>)", ""},
      {"mailto ignored", R"(<a href="mailto:x@192.0.2.1">x</a>)", ""},
      {"ftp ignored", R"(<a href="ftp://192.0.2.1/">x</a>)", ""},
      {"scheme in capitals examined", R"(<a href="HTTP://192.0.2.1/">x</a>)", "ip_address"},
      {"relative link", R"(<a href="/local">x</a>)", ""},
      {"entities decoded", R"(<a href="http://192.0.2.1/?a=1&amp;b=2">x</a>)", "ip_address"},
      {"link without end tag dropped", R"(<p><a href="http://192.0.2.1/">x</p>)", ""},
      {"empty href", R"(<a href="">https://bank.example</a>)", ""},
      {"userinfo does not hide the host", R"(<a href="http://bank.example@192.0.2.9/">x</a>)",
       "ip_address"},
      {"backslash ends the host as browsers read it",
       R"(<a href="http://192.0.2.9\@bank.example/">x</a>)", "ip_address"},
      {"blanks around the target", "<a href=\" http://192.0.2.9/ \">x</a>", "ip_address"},
      {"tag names in capitals", R"(<A HREF="http://192.0.2.1/">x</A>)", "ip_address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = Links(c.html);
    if (c.link_type.empty()) {
      // The dump shows the unexpected warnings in the failure message.
      EXPECT_TRUE(got.empty()) << nlohmann::json(got).dump();
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].context.at("linkType"), c.link_type);
  }
}

TEST(SecurityLinkChecks, WarningsCarryTheirEvidence) {
  // The displayed URL is trimmed of the blanks around the link text. The port stays in actualUrl
  // but not in actualDomain.
  auto misleading = Links(R"(<a href="http://evil.example:81/p">  https://bank.example/  </a>)");
  ASSERT_EQ(misleading.size(), 1u);
  EXPECT_EQ(misleading[0].type, "suspicious_link");
  EXPECT_EQ(misleading[0].severity, SecuritySeverity::Danger);
  EXPECT_EQ(misleading[0].context, (Context_{{"linkType", "misleading"},
                                             {"displayedUrl", "https://bank.example/"},
                                             {"actualUrl", "http://evil.example:81/p"},
                                             {"displayedDomain", "bank.example"},
                                             {"actualDomain", "evil.example"}}));

  // For a homograph the displayed URL holds the decoded host, not the href, and the punycode key
  // keeps the encoded form.
  auto homograph = Links(R"(<a href="https://xn--pple-43d.com/login">Apple</a>)");
  ASSERT_EQ(homograph.size(), 1u);
  EXPECT_EQ(homograph[0].title, "Internationalized domain name");
  EXPECT_EQ(homograph[0].context.at("decodedDomain"), "\xD0\xB0pple.com");  // Cyrillic a
  EXPECT_EQ(homograph[0].context.at("displayedUrl"), "\xD0\xB0pple.com");
  EXPECT_EQ(homograph[0].context.at("punycode"), "xn--pple-43d.com");

  // A raw UTF-8 host is reported both as written and in its punycode form.
  auto mixed = Links("<a href=\"https://p\xD0\xB0ypal.com/\">x</a>");
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].context.at("decodedDomain"), "p\xD0\xB0ypal.com");
  EXPECT_EQ(mixed[0].context.at("punycode"), "xn--pypal-4ve.com");

  // The port is dropped from ipAddress. An IP target is a warning, while a misleading link is
  // danger.
  auto ip = Links(R"(<a href="http://192.0.2.1:8080/x">x</a>)");
  ASSERT_EQ(ip.size(), 1u);
  EXPECT_EQ(ip[0].context.at("ipAddress"), "192.0.2.1");
  EXPECT_EQ(ip[0].severity, SecuritySeverity::Warning);

  // The hostname is lower-cased, and hostingSuffix is the matched suffix with its leading dot.
  auto cloud = Links(R"(<a href="https://Phish.Z13.Web.Core.Windows.Net/">x</a>)");
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_EQ(cloud[0].context.at("hostingSuffix"), ".web.core.windows.net");
  EXPECT_EQ(cloud[0].context.at("hostname"), "phish.z13.web.core.windows.net");

  // A shortener gives only info severity, and its domain is reported lower-cased.
  auto shortened = Links(R"(<a href="https://T.CO/x">x</a>)");
  ASSERT_EQ(shortened.size(), 1u);
  EXPECT_EQ(shortened[0].severity, SecuritySeverity::Info);
  EXPECT_EQ(shortened[0].context.at("shortenerDomain"), "t.co");
}

TEST(SecurityLinkChecks, ATargetIsJudgedOnceWithTheTextOfItsFirstLink) {
  // The evil.example target is judged once with its first text, "Click here", which is no URL, so
  // the second anchor's bank.example text raises nothing. The two IP anchors give a single
  // warning.
  auto got = Links(R"(<a href="http://evil.example/">Click here</a>
                      <a href="http://evil.example/">https://bank.example</a>
                      <a href="http://192.0.2.1/">a</a><a href="http://192.0.2.1/">b</a>)");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].context.at("linkType"), "ip_address");
}

TEST(SecurityAnalyzerFrame, GroupsComeInOrderUnderTheHighestSeverity) {
  CapturedLog log;
  // No Received header: the resolver is never asked.
  DnsResolver resolver("127.0.0.1:9");
  SecurityAnalyzer analyzer(log.logger(), resolver);
  MessageDTO message = From("Ann", "ann@example.com", "ann@collector.example");
  message.id = 42;
  message.body_html = R"(<a href="https://bit.ly/x">more</a>)";
  const std::vector<AttachmentDTO> attachments = {{.id = 1,
                                                   .message_id = 42,
                                                   .filename = "a.svg",
                                                   .content_type = "",
                                                   .size = 1,
                                                   .content_id = "",
                                                   .is_inline = false,
                                                   .file_path = ""}};
  // The raw headers have no Received line, so the blocklist check never runs.
  auto got = analyzer.AnalyzeMessage(Context(), message, attachments, "Subject: x\r\n");
  EXPECT_EQ(got.message_id, 42);
  std::vector<std::string> types;
  for (const SecurityWarning& w : got.warnings) types.push_back(w.type);
  // Groups come in a fixed order: sender, then links, then attachments. The Reply-To mismatch
  // makes "warning" the highest severity here.
  EXPECT_EQ(types,
            (std::vector<std::string>{"sender_mismatch", "shortened_url", "svg_attachment"}));
  EXPECT_EQ(got.max_severity, "warning");

  MessageDTO quiet = From("Ann", "ann@example.com");
  quiet.body_html = R"(<a href="https://bit.ly/x">more</a>)";
  // A shortened link alone gives "info", and a message with no warnings gives an empty string.
  EXPECT_EQ(analyzer.AnalyzeMessage(Context(), quiet, {}, "").max_severity, "info");
  quiet.body_html = "<p>nothing</p>";
  EXPECT_EQ(analyzer.AnalyzeMessage(Context(), quiet, {}, "").max_severity, "");
  // Text bodies are not searched for links: only the HTML a reader can click.
  quiet.body_text = "https://bit.ly/x";
  EXPECT_TRUE(analyzer.AnalyzeMessage(Context(), quiet, {}, "").warnings.empty());
}

TEST(SecurityResultJson, KeysAndMaxSeverityAsTheInterfaceReadsThem) {
  SecurityAnalysisResult empty{.message_id = 7, .warnings = {}, .max_severity = ""};
  // Keys are in camelCase, and an empty maxSeverity is kept as "" rather than dropped.
  EXPECT_EQ(nlohmann::json(empty),
            nlohmann::json::parse(R"({"messageId":7,"warnings":[],"maxSeverity":""})"));

  const SecurityWarning info{.type = "shortened_url",
                             .severity = SecuritySeverity::Info,
                             .title = "t",
                             .description = "d",
                             .context = {}};
  SecurityWarning danger = info;
  danger.severity = SecuritySeverity::Danger;
  danger.context = {{"k", "v"}};
  SecurityWarning warning = info;
  warning.severity = SecuritySeverity::Warning;
  // The highest severity wins in any order, ranked danger above warning above info, and an empty
  // list gives "".
  EXPECT_EQ(MaxSeverityName({}), "");
  EXPECT_EQ(MaxSeverityName({info, info}), "info");
  EXPECT_EQ(MaxSeverityName({info, warning}), "warning");
  EXPECT_EQ(MaxSeverityName({warning, danger, info}), "danger");

  // An empty context is left out of the JSON; a non-empty one appears under "context".
  EXPECT_EQ(nlohmann::json(info),
            nlohmann::json::parse(
                R"({"type":"shortened_url","severity":"info","title":"t","description":"d"})"));
  EXPECT_EQ(nlohmann::json(danger)["context"], nlohmann::json::parse(R"({"k":"v"})"));
}

}  // namespace
}  // namespace nimbra::testing
