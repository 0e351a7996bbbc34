// Binding ordinary member functions as named methods of a MethodTable. The handler decodes the
// JSON argument array by the function's parameter types, calls it and encodes its result, so that
// no bound method ever touches JSON or argument checking itself:
//
//   BindMethod(table, "GetAccount", app, &App::GetAccount, logger, PanicGuard::On);
//
// Parameters: integers (strictly: a JSON integer, or a number without a fraction, within range),
// bool, std::string, std::vector / std::map<std::string, T> of those, nlohmann::json (anything),
// and any type with a from_json. Results: Result<T>, Status, void or a plain T (T with a to_json;
// std::optional<T> encodes absence as null). A wrong argument count or type answers an error that
// names the method; it never reaches the method.
// Included only where methods are registered (it pulls in nlohmann/json.hpp).
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/method_table.h"
#include "app/panic_guard.h"
#include "backend/core/invalid_argument.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace nimbra {

// Whether a crash inside the method is turned into its error (On) or left to the caller (Off,
// for the few methods that cannot fail).
enum class PanicGuard { On, Off };

namespace binding {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsTextMap : std::false_type {};
template <typename T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

// A decoding failure in words a caller can act on ("expected an integer, got string").
inline Error Mismatch(std::string_view expected, const nlohmann::json& value) {
  return Error(fmt::format("expected {}, got {}", expected, value.type_name()));
}

// nlohmann's messages start with "[json.exception.type_error.302] "; the bracket helps no one.
inline std::string WithoutJsonPrefix(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

template <typename T>
Result<T> Decode(const nlohmann::json& value);

template <typename T>
requires std::integral<T> &&
    (!std::same_as<T, bool>)Result<T> DecodeInteger(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    auto v = value.get<int64_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  } else if (value.is_number_float()) {
    // Some clients write every number as a double; a whole one within range is still an integer.
    double v = value.get<double>();
    if (std::isfinite(v) && v == std::trunc(v) &&
        v >= static_cast<double>(std::numeric_limits<T>::min()) &&
        v <= static_cast<double>(std::numeric_limits<T>::max())) {
      return static_cast<T>(v);
    }
    if (std::isfinite(v) && v == std::trunc(v)) return Fail("integer out of range");
    return Fail(fmt::format("expected an integer, got {}", value.dump()));
  } else {
    return Fail(Mismatch("an integer", value));
  }
  return Fail(fmt::format("integer {} out of range", value.dump()));
}

template <typename T>
Result<T> Decode(const nlohmann::json& value) {
  if constexpr (std::same_as<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return Fail(Mismatch("a boolean", value));
    return value.get<bool>();
  } else if constexpr (std::integral<T>) {
    return DecodeInteger<T>(value);
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return Fail(Mismatch("a string", value));
    return value.get<std::string>();
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) return Fail(Mismatch("an array", value));
    T out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      auto item = Decode<typename T::value_type>(value[i]);
      if (!item) return FailWrap(fmt::format("element {}", i), item.error());
      out.push_back(std::move(*item));
    }
    return out;
  } else if constexpr (IsTextMap<T>::value) {
    if (!value.is_object()) return Fail(Mismatch("an object", value));
    T out;
    for (const auto& [key, item_json] : value.items()) {
      auto item = Decode<typename T::mapped_type>(item_json);
      if (!item) return FailWrap(fmt::format("key \"{}\"", key), item.error());
      out.emplace(key, std::move(*item));
    }
    return out;
  } else {
    // A record with its own from_json; its exceptions are input errors, not crashes.
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      return Fail(WithoutJsonPrefix(e.what()));
    }
  }
}

template <typename... Args, size_t... I>
Result<std::tuple<Args...>> DecodeArguments(const nlohmann::json& args, std::index_sequence<I...>) {
  if constexpr (sizeof...(Args) == 0) {
    (void)args;
    return std::tuple<>{};
  } else {
    std::tuple<std::optional<Args>...> slots;
    std::optional<Error> failure;
    auto decode_one = [&](auto& slot, size_t index) {
      using Slot = typename std::remove_reference_t<decltype(slot)>::value_type;
      auto value = Decode<Slot>(args[index]);
      if (!value) {
        failure = wrap(fmt::format("argument {}", index + 1), value.error());
        return false;
      }
      slot.emplace(std::move(*value));
      return true;
    };
    if (!(decode_one(std::get<I>(slots), I) && ...)) return Fail(std::move(*failure));
    return std::tuple<Args...>(std::move(*std::get<I>(slots))...);
  }
}

// The arguments of `method` from a JSON array; null counts as no arguments.
template <typename... Args>
Result<std::tuple<Args...>> DecodeArgumentArray(std::string_view method,
                                                const nlohmann::json& args) {
  static const nlohmann::json kNoArguments = nlohmann::json::array();
  const nlohmann::json& list = args.is_null() ? kNoArguments : args;
  if (!list.is_array()) {
    return Fail(InvalidArgument(
        fmt::format("{}: arguments must be a JSON array, got {}", method, list.type_name())));
  }
  if (list.size() != sizeof...(Args)) {
    return Fail(
        InvalidArgument(fmt::format("{}: expected {} argument{}, got {}", method, sizeof...(Args),
                                    sizeof...(Args) == 1 ? "" : "s", list.size())));
  }
  auto decoded = DecodeArguments<Args...>(list, std::index_sequence_for<Args...>{});
  if (!decoded) {
    Error refused = wrap(method, decoded.error());
    return Fail(std::move(refused.Mark(ErrInvalidArgument)));
  }
  return decoded;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An absent record travels as null.
template <typename T>
nlohmann::json ToJson(T&& value) {
  if constexpr (IsOptional<std::remove_cvref_t<T>>::value) {
    if (!value) return nullptr;
    return nlohmann::json(*std::forward<T>(value));
  } else {
    return nlohmann::json(std::forward<T>(value));
  }
}

// Runs `call` and turns what it returns into the method's JSON result.
template <typename Call>
Result<nlohmann::json> Encode(Call&& call) {
  using R = std::invoke_result_t<Call>;
  if constexpr (std::is_void_v<R>) {
    call();
    return nlohmann::json(nullptr);
  } else if constexpr (IsResult<R>::value) {
    R result = call();
    if (!result) return Fail(std::move(result).error());
    if constexpr (std::is_void_v<typename R::value_type>) {
      return nlohmann::json(nullptr);
    } else {
      return ToJson(std::move(*result));
    }
  } else {
    return ToJson(call());
  }
}

template <typename Object, typename Method, typename R, typename... Params>
void BindImpl(MethodTable& table, std::string name, Object& object, Method method,
              std::shared_ptr<Logger> logger, PanicGuard guard) {
  table.Add(name,
            [name, &object, method, logger = std::move(logger),
             guard](const nlohmann::json& args) -> Result<nlohmann::json> {
              // Decoding stays outside the guard: bad input is the caller's error, not a crash.
              auto decoded = DecodeArgumentArray<std::remove_cvref_t<Params>...>(name, args);
              if (!decoded) return Fail(std::move(decoded).error());
              auto call = [&] {
                return std::apply(
                    [&](auto&... values) -> R { return (object.*method)(std::move(values)...); },
                    *decoded);
              };
              if (guard == PanicGuard::Off) return Encode(call);
              try {
                return Encode(call);
              } catch (...) {
                return Fail(RecoverPanic(*logger, name));
              }
            });
}

}  // namespace binding

template <typename Object, typename R, typename... Params>
void BindMethod(MethodTable& table, std::string name, Object& object,
                R (Object::*method)(Params...), std::shared_ptr<Logger> logger, PanicGuard guard) {
  binding::BindImpl<Object, decltype(method), R, Params...>(table, std::move(name), object, method,
                                                            std::move(logger), guard);
}

template <typename Object, typename R, typename... Params>
void BindMethod(MethodTable& table, std::string name, Object& object,
                R (Object::*method)(Params...) const, std::shared_ptr<Logger> logger,
                PanicGuard guard) {
  binding::BindImpl<Object, decltype(method), R, Params...>(table, std::move(name), object, method,
                                                            std::move(logger), guard);
}

}  // namespace nimbra
