// Validation of new accounts and the single-address check: every message, in its order.
#include <gtest/gtest.h>

#include "backend/services/account_service_validation.h"

namespace nimbra {
namespace {

// Builds an IMAP account with password sign-in that passes every check. Each case starts from a
// fresh copy of it and changes one or two fields, so the expected message points at the single
// check that fires. The IMAP settings sit in an optional that a case can reset, while the SMTP
// settings are a plain value.
CreateAccountRequest Valid() {
  return CreateAccountRequest{
      .display_name = "Ada",
      .email_address = "ada@example.com",
      .account_type = "imap",
      .auth_method = "password",
      .imap_settings = ServerSettings{.host = "imap.example.com", .port = 993, .security = "ssl"},
      .smtp_settings = {.host = "smtp.example.com", .port = 465, .security = "tls"},
      .username = "ada",
      .password = "secret",
  };
}

TEST(ValidateCreateRequest, ReportsTheFirstFaultWithItsMessage) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because each lambda in the table captures nothing, and
    // such a lambda converts to one.
    void (*change)(CreateAccountRequest&);
    std::string want;  // empty: valid
  };
  // The messages show the order of the checks. When a case breaks two fields, such as the display
  // name and the email, only the earlier check's message is expected. Types and methods are
  // compared case-sensitively. A bad value is quoted in the message with escapes, so a trailing
  // newline appears as a backslash followed by n.
  const Case cases[] = {
      {"valid", [](CreateAccountRequest&) {}, ""},
      {"display name first",
       [](CreateAccountRequest& r) {
         r.display_name.clear();
         r.email_address.clear();
       },
       "display name is required"},
      {"email", [](CreateAccountRequest& r) { r.email_address.clear(); },
       "email address is required"},
      {"unparsable email", [](CreateAccountRequest& r) { r.email_address = "ada at example"; },
       "invalid email address: mail: no angle-addr"},
      {"two addresses", [](CreateAccountRequest& r) { r.email_address = "a@x.com, b@y.com"; },
       "invalid email address: mail: expected single address"},
      {"username", [](CreateAccountRequest& r) { r.username.clear(); }, "username is required"},
      {"type in capitals", [](CreateAccountRequest& r) { r.account_type = "IMAP"; },
       R"(invalid account type: "IMAP")"},
      {"oauth without provider",
       [](CreateAccountRequest& r) {
         r.auth_method = "oauth2";
         r.oauth_provider = "";
       },
       "OAuth provider is required for OAuth2 authentication"},
      {"oauth without password is fine",
       [](CreateAccountRequest& r) {
         // Once OAuth2 has a provider named, an empty password is accepted; the "password missing"
         // case shows that password sign-in still demands one.
         r.auth_method = "oauth2";
         r.oauth_provider = "gmail";
         r.password.clear();
       },
       ""},
      {"password missing", [](CreateAccountRequest& r) { r.password.clear(); },
       "password is required for password authentication"},
      {"unknown auth method", [](CreateAccountRequest& r) { r.auth_method = "kerberos\n"; },
       R"(invalid auth method: "kerberos\n")"},
      {"imap settings missing", [](CreateAccountRequest& r) { r.imap_settings.reset(); },
       "IMAP settings required for IMAP account"},
      {"imap host", [](CreateAccountRequest& r) { r.imap_settings->host.clear(); },
       "invalid IMAP settings: host is required"},
      {"pop3 settings missing", [](CreateAccountRequest& r) { r.account_type = "pop3"; },
       "POP3 settings required for POP3 account"},
      {"pop3 port",
       [](CreateAccountRequest& r) {
         r.account_type = "pop3";
         // Port 0 falls below the accepted range of 1 to 65535. The SMTP cases below probe both
         // ends: 1 and 65535 pass, and 65536 fails.
         r.pop3_settings = ServerSettings{.host = "pop.example.com", .port = 0, .security = "ssl"};
       },
       "invalid POP3 settings: port must be between 1 and 65535"},
      {"pop3 account may carry imap settings too",
       [](CreateAccountRequest& r) {
         // The IMAP settings from Valid() stay set here and the POP3 account still passes, so
         // settings for the other protocol are not rejected.
         r.account_type = "pop3";
         r.pop3_settings = ServerSettings{.host = "pop.example.com", .port = 995, .security = "ssl"};
       },
       ""},
      {"smtp port 65536", [](CreateAccountRequest& r) { r.smtp_settings.port = 65536; },
       "invalid SMTP settings: port must be between 1 and 65535"},
      {"smtp port 65535", [](CreateAccountRequest& r) { r.smtp_settings.port = 65535; }, ""},
      {"smtp port 1", [](CreateAccountRequest& r) { r.smtp_settings.port = 1; }, ""},
      {"security in capitals", [](CreateAccountRequest& r) { r.smtp_settings.security = "SSL"; },
       R"(invalid SMTP settings: invalid security type: "SSL")"},
      {"starttls", [](CreateAccountRequest& r) { r.smtp_settings.security = "starttls"; }, ""},
      {"none", [](CreateAccountRequest& r) { r.smtp_settings.security = "none"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's change out of the next.
    CreateAccountRequest request = Valid();
    c.change(request);
    auto result = ValidateCreateRequest(request);
    if (c.want.empty()) {
      // Google Test streams this message only when the check fails, so error() is reached only for
      // an unexpected failure.
      EXPECT_TRUE(result) << result.error().Text();
    } else {
      // An ASSERT inside the loop ends the whole test at the first case that wrongly passes, and
      // the cases after it then go unchecked. SCOPED_TRACE names the case that stopped it.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Text(), c.want);
    }
  }
}

// Accepted inputs cover a bare address, display-name and angle forms, a quoted display name
// holding a comma, a quoted local part, a domain literal, non-ASCII characters and surrounding
// spaces. Rejected ones cover empty or blank text, a missing part, doubled at-signs or dots,
// unbalanced angle brackets, two addresses with or without a comma, and empty angle brackets.
TEST(ParseSingleAddress, AcceptsOneMailboxOnly) {
  for (const char* good :
       {"ada@example.com", "Ada Lovelace <ada@example.com>", "\"Lovelace, Ada\" <ada@example.com>",
        "<ada@example.com>", "first.last+tag@sub.example.co.uk", "\"odd local\"@example.com",
        "user@[192.0.2.1]", "jürgen@müller.de", "  ada@example.com  "}) {
    EXPECT_TRUE(ParseSingleAddress(good)) << good;
  }
  for (const char* bad : {"", "   ", "ada", "ada@", "@example.com", "ada@@example.com",
                          "a..b@example.com", "Ada <ada@example.com", "ada@example.com>",
                          "a@x.com b@y.com", "a@x.com, b@y.com", "Ada <>"}) {
    EXPECT_FALSE(ParseSingleAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace nimbra
