// The freedesktop notification path against a notification server on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/platform/notification_service.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/keyring_session.h"

namespace nimbra {
namespace {

using testing::CredentialStore;

// Parses with exceptions off, so a malformed line gives a discarded value and an absent line gives
// null. Both fail the is_object assertions that follow.
nlohmann::json LineJson(const std::optional<std::string>& line) {
  return line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json();
}

// Runs only in the child with a private session bus.
TEST(DesktopNotificationsOnBus, ShowReplaceAndClick) {
  // The test runs only inside the child that the driver starts with a keyring session. In any
  // other process it skips.
  if (!testing::InChildWith(CredentialStore::GnomeKeyring)) GTEST_SKIP() << "driver runs this";
  testing::ChildProcess daemon({(testing::BinaryDir() / "tests" / "notification_daemon").string()});
  // Waits for the daemon's ready line before starting the service, so the notification server is
  // already on the bus when the service connects.
  ASSERT_TRUE(daemon.WaitForLineContaining("\"ready\"")) << daemon.Stderr();

  auto started = StartDesktopNotifications("NimbraMail");
  ASSERT_TRUE(started) << started.error().Text();
  std::shared_ptr<NotificationService> service = *started;
  auto authorised = service->RequestAuthorization();
  ASSERT_TRUE(authorised) << authorised.error().Text();
  EXPECT_TRUE(*authorised);

  std::mutex mu;
  std::condition_variable cv;
  std::optional<nlohmann::json> clicked;
  // The handler stores its result under mu and signals cv so the waiting test wakes. An error
  // result is stored as the string "error", which still ends the wait but then fails the
  // comparison.
  service->SetClickHandler([&](const Result<nlohmann::json>& data) {
    std::lock_guard lock(mu);
    clicked = data ? *data : nlohmann::json("error");
    cv.notify_all();
  });

  DesktopNotification note;
  note.identifier = "new-mail-3-1";
  note.title = "Work <b>&</b>";
  note.body = "Ada: Engines";
  note.user_data = R"({"accountId":3,"type":"new-mail"})";
  // With sound false the server must receive the suppress-sound hint. The title's markup
  // characters must arrive unchanged in summary.
  note.sound = false;
  ASSERT_TRUE(service->Send(note));
  auto first = LineJson(daemon.WaitForLineContaining("\"summary\""));
  ASSERT_TRUE(first.is_object()) << daemon.Stderr();
  EXPECT_EQ(first["summary"], "Work <b>&</b>");
  EXPECT_EQ(first["body"], "Ada: Engines");
  EXPECT_EQ(first["appName"], "NimbraMail");
  EXPECT_EQ(first["hints"]["suppress-sound"], true);
  EXPECT_EQ(first["actions"][0], "default");

  // The same identifier replaces the notification on screen, this time with sound.
  note.body = "Ada: Engines, again";
  note.sound = true;
  ASSERT_TRUE(service->Send(note));
  auto second = LineJson(daemon.WaitForLineContaining("again"));
  ASSERT_TRUE(second.is_object());
  // Reusing the identifier must make the second call name the first call's server id in replaces.
  // With sound on, suppress-sound is replaced by a sound-name hint.
  EXPECT_EQ(second["replaces"], first["id"]);
  EXPECT_EQ(second["hints"]["sound-name"], "message-new-email");
  EXPECT_FALSE(second["hints"].contains("suppress-sound"));

  // After the daemon gets SIGUSR1, the test waits up to 30 seconds for the click handler. The
  // handler must receive user_data parsed back into the same JSON object.
  ASSERT_EQ(::kill(daemon.Pid(), SIGUSR1), 0);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return clicked.has_value(); }));
    EXPECT_EQ(*clicked, (nlohmann::json{{"accountId", 3}, {"type", "new-mail"}}));
  }
  // After Shutdown, sending the same notification again must fail.
  service->Shutdown();
  EXPECT_FALSE(service->Send(note));
}

// This test runs only in the child started with no credential store. There, starting the service
// must fail with a non-empty message.
TEST(DesktopNotificationsWithoutBus, StartFailsClearly) {
  if (!testing::InChildWith(CredentialStore::None)) GTEST_SKIP() << "driver runs this";
  auto started = StartDesktopNotifications("NimbraMail");
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().Text().empty());
}

// This is the driver. It skips inside either child. Otherwise it reruns this test binary twice
// with a gtest filter, once per credential store, and needs exit code 0 from each. A child's own
// output shows what failed.
TEST(DesktopNotifications, OnAPrivateBusAndWithoutOne) {
  if (testing::InChildWith(CredentialStore::GnomeKeyring) ||
      testing::InChildWith(CredentialStore::None)) {
    GTEST_SKIP() << "this is the driver";
  }
  auto with_bus =
      testing::RunSelfWith(CredentialStore::GnomeKeyring, "DesktopNotificationsOnBus.*");
  ASSERT_TRUE(with_bus) << with_bus.error().Text();
  EXPECT_EQ(*with_bus, 0) << "the notification tests failed in the child (output above)";
  auto without = testing::RunSelfWith(CredentialStore::None, "DesktopNotificationsWithoutBus.*");
  ASSERT_TRUE(without) << without.error().Text();
  EXPECT_EQ(*without, 0) << "the no-bus tests failed in the child (output above)";
}

}  // namespace
}  // namespace nimbra
