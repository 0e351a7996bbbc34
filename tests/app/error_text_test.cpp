// What a failed bound method tells the page: its error text never repeats more than a short
// excerpt of what the caller sent, and its code is derived from the error's kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/error_code.h"
#include "backend/core/excerpt.h"
#include "backend/core/invalid_argument.h"
#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/net/connection.h"
#include "backend/repository/errors.h"
#include "backend/services/sync_service.h"
#include "support/captured_log.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using nlohmann::json;

// Every JSON string of `value`, replaced by `text`, recursively.
json WithEveryString(const json& value, const std::string& text) {
  if (value.is_string()) return text;
  if (value.is_array() || value.is_object()) {
    json out = value;
    for (auto& item : out) item = WithEveryString(item, text);
    return out;
  }
  return value;
}

// Argument shapes that reach the services' own checks: every string in them is replaced by the
// large input. Records carry the fields their checks quote back.
const json kConditions = json::array({{{"field", "x"}, {"operator", "x"}, {"value", "x"}}});
const std::vector<json> kShapes = {
    json::array({"x"}),
    json::array({"x", 1}),
    json::array({1, "x"}),
    json::array({"x", "x"}),
    json::array({"x", 1, 1}),
    json::array({1, {{"name", "x"}}}),
    json::array({{{"name", "x"}, {"filters", json::array({{{"conditions", kConditions}}})}}}),
    json::array({{{"splitId", 1}, {"conditions", kConditions}}}),
    json::array({{{"conditions", kConditions}, {"targetCategory", 0}}}),
    json::array({{{"accountId", 1},
                  {"name", "x"},
                  {"matchMode", "x"},
                  {"conditions", kConditions},
                  {"actions", json::array({{{"type", "x"}, {"value", "x"}}})},
                  {"applyTo", "x"}}}),
    json::array({{{"accountId", 1}, {"matchMode", "x"}, {"conditions", kConditions}}}),
    json::array({{{"displayName", "x"},
                  {"emailAddress", "x"},
                  {"accountType", "x"},
                  {"authMethod", "x"},
                  {"username", "x"},
                  {"imapSettings", {{"host", "x"}, {"port", 993}, {"security", "x"}}}}}),
    json::array({{{"value", "x"}, {"overrideType", "x"}, {"targetCategory", 1}}}),
    json::array({{{"query", "x"}}}),
};

TEST(ErrorTextTest, NoMethodRepeatsALargeArgumentInItsError) {
  unsetenv("NIMBRAMAIL_API_SECRET");
  testing::CapturedLog log(LogLevel::Warn);
  testing::TempDir dir;
  App app(log.logger(), WindowState{}, "");
  ASSERT_TRUE(
      app.ServiceStartup(Context(), {.start_background_managers = false,
                                     .data_dir = dir.Path(),
                                     .keychain = std::make_shared<testing::MemoryKeychain>()}));
  // Large enough that any echo shows; the limit below is far under it.
  const std::string large(256 * 1024, 'q');
  constexpr size_t kMaxErrorBytes = 1024;
  for (const std::string& method : app.Methods().Names()) {
    // These would open the network or the desktop with the input; they echo nothing.
    if (method == "TestConnection" || method == "TestSharedInboxConnection" ||
        method == "DetectEmailProvider" || method == "QuitApp") {
      continue;
    }
    for (const json& shape : kShapes) {
      const json args = WithEveryString(shape, large);
      auto got = app.Methods().Call(method, args);
      if (got) continue;
      EXPECT_LE(got.error().Text().size(), kMaxErrorBytes)
          << method << " " << shape.dump() << ": " << got.error().Text().substr(0, 160);
    }
  }
  app.ServiceShutdown();
}

TEST(ErrorTextTest, ExcerptKeepsShortTextAndCutsLongTextAtACharacter) {
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"short", "inbox", 8, "inbox"},
      {"exact", "12345678", 8, "12345678"},
      {"long", "123456789", 8, "12345678\u2026"},
      // "é" is two bytes; a cut between them would leave invalid UTF-8.
      {"inside a character", "1234567\u00e9", 8, "1234567\u2026"},
      {"after a character", "123456\u00e9x", 8, "123456\u00e9\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Excerpt(c.text, c.max), c.want);
  }
}

TEST(ErrorCodeTest, CodeComesFromTheSentinelsThroughAnyWrapping) {
  struct Case {
    const char* name;
    Error err;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text", Error("something odd"), "internal"},
      {"text that reads like a kind", Error("account not found"), "internal"},
      {"not found, wrapped twice", wrap("load", wrap("get account", Error(ErrNotFound))),
       "not_found"},
      {"folder not found", wrap("select", Error(ErrFolderNotFound)), "not_found"},
      {"validation", InvalidArgument("display name is required"), "invalid_argument"},
      {"missing service", Error(ErrServiceNotInitialized), "unavailable"},
      {"tickets", Error(ErrTicketsNotAvailable), "unavailable"},
      {"stopping", Error(ErrSyncStopping), "unavailable"},
      {"already running", Error("sync already in progress for account 3").Mark(ErrSyncInProgress),
       "conflict"},
      {"exists", Error(ErrAccountExists), "conflict"},
      {"login refused", wrap("connect", Error(ErrAuthenticationFailed)), "auth_failed"},
      {"time-out beats the connection failure around it",
       wrap("connect", Error(net::ErrTimeout).Mark(ErrConnectionFailed)), "timeout"},
      {"connection failed", wrap("connect", Error(ErrConnectionFailed)), "network"},
      {"deadline", Error(ErrDeadlineExceeded), "timeout"},
      {"canceled", Error(ErrCanceled), "unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorCode(c.err), c.want);
  }
}

}  // namespace
}  // namespace nimbra
