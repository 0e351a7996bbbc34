/*
 * Tests a structured logger that writes one line per record through a sink, either as JSON with
 * msg, level and attribute keys or as key=value text. It also tests the guarded task runners,
 * which turn an escaping exception into a single ERROR record. CapturedLog supplies a logger, and
 * Lines() returns its records as JSON objects.
 */
#include "backend/core/logging.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/core/safe_task.h"
#include "support/captured_log.h"

namespace nimbra {
namespace {

TEST(LoggingTest, JsonLinesCarryMessageAttributesAndErrorKey) {
  testing::CapturedLog log(LogLevel::Info);
  // This record is below the Info threshold, so it must not be among the captured lines.
  log->Debug("hidden");
  // An Error value under the error key is written as its text.
  log->Warn("pragma optimize failed", {{"error", Error("disk I/O error")}, {"n", 4}, {"ok", true}});
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["msg"], "pragma optimize failed");
  EXPECT_EQ(lines[0]["level"], "WARN");
  EXPECT_EQ(lines[0]["error"], "disk I/O error");
  EXPECT_EQ(lines[0]["n"], 4);
  EXPECT_EQ(lines[0]["ok"], true);
}

TEST(LoggingTest, TextFormatHasSourceLocationAndQuotesAwkwardValues) {
  std::vector<std::string> lines;
  // Debug level, text format and a flag set to true, under which the line is expected to carry the
  // caller's file name.
  Logger logger(LogLevel::Debug, Logger::Format::Text, true,
                [&](std::string_view line) { lines.emplace_back(line); });
  logger.Debug("Greet called", {{"name", "Ann Lee"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("logging_test.cpp:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("level=DEBUG"), std::string::npos);
  // Values containing spaces are quoted.
  EXPECT_NE(lines[0].find("msg=\"Greet called\""), std::string::npos);
  EXPECT_NE(lines[0].find("name=\"Ann Lee\""), std::string::npos);
}

TEST(LoggingTest, InvalidUtf8InAValueDoesNotThrow) {
  testing::CapturedLog log;
  // A lone 0xE9 byte is not valid UTF-8, and JSON serialization can throw on it, yet exactly one
  // line must still come out.
  log->Info("subject", {{"subject", std::string("caf\xe9")}});
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(SafeTaskTest, CrashInNamedTaskLogsOneErrorLineAndNothingElseStops) {
  testing::CapturedLog log;
  TaskGroup tasks(log.logger());
  // The throw happens on the task's thread. The group must catch it and log the message under
  // panic, along with the task name and a stack.
  tasks.RunNamed("autoSyncManager", [] { throw std::runtime_error("boom"); });
  tasks.JoinAll();
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "ERROR");
  EXPECT_EQ(lines[0]["panic"], "boom");
  EXPECT_EQ(lines[0]["task"], "autoSyncManager");
  EXPECT_FALSE(lines[0]["stack"].get<std::string>().empty());

  bool ran = false;
  // The group must still accept and run tasks after one has crashed.
  tasks.RunNamed("next", [&] { ran = true; });
  tasks.JoinAll();
  EXPECT_TRUE(ran);
}

TEST(SafeTaskTest, UnnamedRunLeavesOutTheTaskAttribute) {
  testing::CapturedLog log;
  // A thrown value that is not a std::exception is reported as "unknown exception" and RunGuarded
  // returns false. An empty name leaves out the task key.
  EXPECT_FALSE(RunGuarded(*log, "", [] { throw 42; }));
  auto line = log.Lines().at(0);
  EXPECT_EQ(line["panic"], "unknown exception");
  EXPECT_FALSE(line.contains("task"));
}

}  // namespace
}  // namespace nimbra
