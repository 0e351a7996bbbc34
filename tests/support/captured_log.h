// A logger whose lines (JSON, one object each) are kept for assertions.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/logging.h"

namespace nimbra::testing {

class CapturedLog {
 public:
  explicit CapturedLog(LogLevel min_level = LogLevel::Debug);
  std::shared_ptr<Logger> logger() const { return logger_; }
  Logger& operator*() const { return *logger_; }
  Logger* operator->() const { return logger_.get(); }
  // Every line so far, parsed.
  std::vector<nlohmann::json> Lines() const;
  // Messages ("msg") of every line so far, in order.
  std::vector<std::string> Messages() const;
  // The first line with this message, or null when there is none.
  nlohmann::json Find(const std::string& message) const;
  bool Has(const std::string& message) const { return !Find(message).is_null(); }

 private:
  struct Store {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Store> store_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra::testing
