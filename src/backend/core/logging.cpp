/*
 * Turns a message and its attributes into one line, either JSON or key=value text, and hands it to
 * the logger's sink. Log drops calls below the minimum level before any formatting. Both formats
 * render values through the same variant, with a timestamp, the level and an optional source
 * location. A process-wide default logger sits in a slot guarded by a mutex. The Init functions
 * build a logger and install it there, and DefaultLogger installs a development logger on first
 * use when none is set.
 */
#include "backend/core/logging.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/version/version.h"

namespace nimbra {
namespace {

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  // Reached only for a value outside the four named levels.
  return "INFO";
}

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // UTC time with milliseconds and a trailing Z; the seconds come from time_t and the milliseconds
  // from the epoch count modulo 1000.
  return fmt::format("{:%FT%T}.{:03d}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(now)),
                     static_cast<int>(millis.count() % 1000));
}

nlohmann::json ToJson(const LogValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nullptr;
        } else {
          // Booleans, integers, doubles and strings convert straight to their JSON types.
          return v;
        }
      },
      value.Get());
}

std::string ToText(const LogValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Quote values that would be ambiguous in a key=value line.
          if (v.empty() || v.find_first_of(" =\"\n\t") != std::string::npos)
            return nlohmann::json(v).dump();
          return v;
        } else {
          return fmt::format("{}", v);
        }
      },
      value.Get());
}

std::string ShortFile(const char* path) {
  std::string_view file(path);
  // Drops everything up to and including the first "/src/" (5 characters), so
  // /build/src/backend/core/x.cpp becomes backend/core/x.cpp. A path without it is kept whole.
  if (auto pos = file.find("/src/"); pos != std::string_view::npos) file = file.substr(pos + 5);
  return std::string(file);
}

// The mutex and the slot are function-local statics, built on first use, so calls made while other
// files initialize statics still find them ready.
std::mutex& DefaultMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<Logger>& DefaultSlot() {
  static std::shared_ptr<Logger> logger;
  return logger;
}

}  // namespace

Logger::Logger(LogLevel min_level, Format format, bool add_source, Sink sink)
    : min_level_(min_level), format_(format), add_source_(add_source), sink_(std::move(sink)) {}

void Logger::Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs,
                 std::source_location where) const {
  if (!Enabled(level)) return;
  std::string line = format_ == Format::Json ? FormatJson(level, message, attrs, where)
                                             : FormatText(level, message, attrs, where);
  sink_(line);
}

std::string Logger::FormatJson(LogLevel level, std::string_view message,
                               std::initializer_list<LogAttr> attrs,
                               const std::source_location& where) const {
  nlohmann::ordered_json line;
  line["time"] = NowText();
  line["level"] = LevelName(level);
  // The keys are time, level, source, msg, then the attributes, in that order. An attribute that
  // reuses a key, such as msg, overwrites the earlier value.
  if (add_source_) line["source"] = fmt::format("{}:{}", ShortFile(where.file_name()), where.line());
  line["msg"] = std::string(message);
  for (const auto& attr : attrs) line[attr.key] = ToJson(attr.value);
  // Mail text can hold invalid UTF-8; replace rather than throw from a log call.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Logger::FormatText(LogLevel level, std::string_view message,
                               std::initializer_list<LogAttr> attrs,
                               const std::source_location& where) const {
  std::string line = fmt::format("time={} level={}", NowText(), LevelName(level));
  if (add_source_) fmt::format_to(std::back_inserter(line), " source={}:{}", ShortFile(where.file_name()), where.line());
  // The message goes through ToText, so it is quoted under the same rules as attribute strings;
  // keys are written as given.
  fmt::format_to(std::back_inserter(line), " msg={}", ToText(LogValue(message)));
  for (const auto& attr : attrs) fmt::format_to(std::back_inserter(line), " {}={}", attr.key, ToText(attr.value));
  return line;
}

Logger::Sink Logger::StdoutSink() {
  return [](std::string_view line) {
    // This static belongs to the one lambda type, so every sink from StdoutSink shares it and
    // lines from different loggers never interleave. Each line is flushed at once.
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
}

std::shared_ptr<Logger> InitLogger(LogLevel min_level, bool add_source) {
  auto logger = std::make_shared<Logger>(min_level, Logger::Format::Json, add_source);
  SetDefaultLogger(logger);
  return logger;
}

std::shared_ptr<Logger> InitDevelopmentLogger() {
  auto logger = std::make_shared<Logger>(LogLevel::Debug, Logger::Format::Text, true);
  SetDefaultLogger(logger);
  return logger;
}

std::shared_ptr<Logger> InitBuildLogger() {
  // IsDevelopmentBuild picks text at debug with sources; otherwise JSON at info without sources.
  return IsDevelopmentBuild() ? InitDevelopmentLogger() : InitLogger(LogLevel::Info, false);
}

void SetDefaultLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(DefaultMutex());
  DefaultSlot() = std::move(logger);
}

std::shared_ptr<Logger> DefaultLogger() {
  {
    std::lock_guard lock(DefaultMutex());
    if (DefaultSlot()) return DefaultSlot();
  }
  return InitDevelopmentLogger();
}

}  // namespace nimbra
