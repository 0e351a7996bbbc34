// Structured logging: a message and key/value attributes; errors always under "error".
// Release builds write one JSON object per line at info and above; development builds write text
// lines with source locations at debug and above.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "backend/core/error.h"

namespace nimbra {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };

class LogValue {
 public:
  using Variant = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string>;
  LogValue() : value_(nullptr) {}
  LogValue(std::nullptr_t) : value_(nullptr) {}                 // NOLINT
  LogValue(bool v) : value_(v) {}                               // NOLINT
  LogValue(double v) : value_(v) {}                             // NOLINT
  LogValue(const char* v) : value_(std::string(v ? v : "")) {}  // NOLINT
  LogValue(std::string v) : value_(std::move(v)) {}             // NOLINT
  LogValue(std::string_view v) : value_(std::string(v)) {}      // NOLINT
  LogValue(const std::filesystem::path& v) : value_(v.string()) {}  // NOLINT
  LogValue(const Error& err) : value_(err.Text()) {}            // NOLINT
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  LogValue(T v) : value_(static_cast<int64_t>(v)) {}  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  LogValue(T v) : value_(static_cast<uint64_t>(v)) {}  // NOLINT

  const Variant& Get() const { return value_; }

 private:
  Variant value_;
};

struct LogAttr {
  std::string key;
  LogValue value;
};

class Logger {
 public:
  enum class Format { Json, Text };
  // Receives one finished line without its newline.
  using Sink = std::function<void(std::string_view line)>;

  Logger(LogLevel min_level, Format format, bool add_source, Sink sink = StdoutSink());

  bool Enabled(LogLevel level) const { return level >= min_level_; }
  void Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs = {},
           std::source_location where = std::source_location::current()) const;

  void Debug(std::string_view message, std::initializer_list<LogAttr> attrs = {},
             std::source_location where = std::source_location::current()) const {
    Log(LogLevel::Debug, message, attrs, where);
  }
  void Info(std::string_view message, std::initializer_list<LogAttr> attrs = {},
            std::source_location where = std::source_location::current()) const {
    Log(LogLevel::Info, message, attrs, where);
  }
  void Warn(std::string_view message, std::initializer_list<LogAttr> attrs = {},
            std::source_location where = std::source_location::current()) const {
    Log(LogLevel::Warn, message, attrs, where);
  }
  void Error(std::string_view message, std::initializer_list<LogAttr> attrs = {},
             std::source_location where = std::source_location::current()) const {
    Log(LogLevel::Error, message, attrs, where);
  }

  // Writes to standard output, one line at a time.
  static Sink StdoutSink();

 private:
  std::string FormatJson(LogLevel level, std::string_view message,
                         std::initializer_list<LogAttr> attrs,
                         const std::source_location& where) const;
  std::string FormatText(LogLevel level, std::string_view message,
                         std::initializer_list<LogAttr> attrs,
                         const std::source_location& where) const;

  const LogLevel min_level_;
  const Format format_;
  const bool add_source_;
  const Sink sink_;
};

// Production logging: JSON lines at `min_level` and above; becomes the process-wide default.
std::shared_ptr<Logger> InitLogger(LogLevel min_level, bool add_source);
// Development logging: text lines with source locations at debug; becomes the default.
std::shared_ptr<Logger> InitDevelopmentLogger();
// Installs a logger as the process-wide default (tests install capturing ones).
void SetDefaultLogger(std::shared_ptr<Logger> logger);
// The process-wide logger; sets up the development logger when none has been set up yet.
std::shared_ptr<Logger> DefaultLogger();
// The logger for this build: JSON at info for releases, text at debug for "dev".
std::shared_ptr<Logger> InitBuildLogger();

}  // namespace nimbra
