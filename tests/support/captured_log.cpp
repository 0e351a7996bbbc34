/*
 * Keeps a Logger's JSON output in memory. The constructor gives the Logger a sink lambda that
 * appends each line to a mutex-guarded Store, and Lines, Messages and Find parse those lines each
 * time they are called.
 */
#include "support/captured_log.h"

namespace nimbra::testing {

CapturedLog::CapturedLog(LogLevel min_level) : store_(std::make_shared<Store>()) {
  // The lambda holds its own shared_ptr to the Store, so lines written after this object is gone
  // still land in live memory.
  auto store = store_;
  logger_ = std::make_shared<Logger>(min_level, Logger::Format::Json, true,
                                     [store](std::string_view line) {
                                       std::lock_guard lock(store->mu);
                                       store->lines.emplace_back(line);
                                     });
}

std::vector<nlohmann::json> CapturedLog::Lines() const {
  std::lock_guard lock(store_->mu);
  std::vector<nlohmann::json> out;
  // json::parse throws if a logged line is not valid JSON.
  for (const auto& line : store_->lines) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<std::string> CapturedLog::Messages() const {
  std::vector<std::string> out;
  for (const auto& line : Lines()) out.push_back(line.value("msg", ""));
  return out;
}

nlohmann::json CapturedLog::Find(const std::string& message) const {
  for (auto& line : Lines()) {
    if (line.value("msg", "") == message) return line;
  }
  // A JSON null, which Has tests with is_null.
  return nullptr;
}

}  // namespace nimbra::testing
