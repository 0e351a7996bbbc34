/*
 * Checks that BindMethod turns member functions of Sample into MethodTable entries. Argument
 * arrays are decoded by each parameter's type and results are encoded as JSON. Malformed arguments
 * get an error naming the method before the method runs. A thrown exception becomes an error and a
 * log line, but only when the guard is on. The fixture binds every method once in its constructor,
 * and each test dispatches by name through Call. Sample's fields record side effects, so a test
 * can tell whether a method actually ran.
 */
#include "app/bindings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/captured_log.h"

namespace nimbra {
namespace {

struct Point {
  int x = 0;
  int y = 0;
};
// nlohmann finds these two overloads by argument-dependent lookup, so Point decodes from and
// encodes to an object with x and y. The at() calls make a missing key fail with "key 'y' not
// found".
void from_json(const nlohmann::json& j, Point& p) {
  j.at("x").get_to(p.x);
  j.at("y").get_to(p.y);
}
void to_json(nlohmann::json& j, const Point& p) { j = {{"x", p.x}, {"y", p.y}}; }

// A stand-in service object with one member function per shape the binder must handle.
class Sample {
 public:
  // The second parameter is a plain int, so 3000000000 is rejected while decoding. The first is
  // int64_t, so 9007199254740993 keeps every digit that a double would round away.
  Result<int64_t> Add(int64_t a, int b) { return a + b; }
  // The empty Status comes back to the page as null. The toggled map lets the tests see whether
  // the call reached the method.
  Status Toggle(int64_t id, bool on) {
    toggled[id] = on;
    return {};
  }
  Result<std::string> Join(const std::vector<int64_t>& ids,
                           const std::map<std::string, std::string>& tags) {
    // For ids [1, 2] and tags {"a": "b"} this builds "1,2,a=b;". std::map walks its keys in sorted
    // order, so the text is fixed.
    std::string out;
    for (auto id : ids) out += std::to_string(id) + ",";
    for (const auto& [k, v] : tags) out += k + "=" + v + ";";
    return out;
  }
  Result<Point> Shift(const Point& p, int by) { return Point{p.x + by, p.y + by}; }
  // The failure text reads like a lookup error, yet the binder must return it verbatim and log
  // nothing.
  Result<int> Refuse() { return Fail("account not found"); }
  // This is a const member returning an optional, and nullopt is encoded as null.
  std::optional<Point> Nothing() const { return std::nullopt; }
  // A void return is answered with null. The counter shows that exactly one call ran.
  void Touch() { ++touched; }
  nlohmann::json Echo(nlohmann::json value) { return value; }

  // Throws on its first call, then answers normally, like a method with a transient bug.
  Result<std::vector<int>> ListMessages(int64_t folder_id) {
    // The post-increment means only the call that sees 0 throws. Later calls answer [folder_id],
    // for example [9].
    if (calls++ == 0) throw std::runtime_error("index out of range [3] with length 3");
    return std::vector<int>{static_cast<int>(folder_id)};
  }
  // This method is bound with PanicGuard::Off, so its exception must reach the caller.
  bool CrashUnguarded() { throw std::logic_error("unguarded crash"); }

  std::map<int64_t, bool> toggled;
  int touched = 0;
  int calls = 0;
};

class BindingsTest : public ::testing::Test {
 protected:
  BindingsTest() {
    // The guard defaults to On. The lambda captures table, sample and log by reference, and method
    // is any member-function pointer.
    auto bind = [&](std::string name, auto method, PanicGuard guard = PanicGuard::On) {
      BindMethod(table, std::move(name), sample, method, log.logger(), guard);
    };
    bind("Add", &Sample::Add);
    bind("Toggle", &Sample::Toggle);
    bind("Join", &Sample::Join);
    bind("Shift", &Sample::Shift);
    bind("Refuse", &Sample::Refuse);
    bind("Nothing", &Sample::Nothing);
    bind("Touch", &Sample::Touch);
    bind("Echo", &Sample::Echo);
    bind("ListMessages", &Sample::ListMessages);
    bind("CrashUnguarded", &Sample::CrashUnguarded, PanicGuard::Off);
  }

  // The argument text must be valid JSON. The text "null" parses to a JSON null, which a
  // zero-argument method accepts as no arguments.
  Result<nlohmann::json> Call(const std::string& name, const std::string& args) {
    return table.Call(name, nlohmann::json::parse(args));
  }

  // Records what the guard writes. Tests require it to stay empty for method errors and bad input.
  testing::CapturedLog log;
  Sample sample;
  MethodTable table;
};

TEST_F(BindingsTest, DecodesArgumentsByParameterTypeAndEncodesResults) {
  struct Case {
    const char* method;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"Add", R"([40, 2])", "42"},
      {"Add", R"([9007199254740993, 0])", "9007199254740993"},  // beyond a double's precision
      {"Add", R"([3.0, 1])", "4"},                              // whole number written as float
      {"Toggle", R"([5, true])", "null"},
      {"Join", R"([[1, 2], {"a": "b"}])", R"("1,2,a=b;")"},
      {"Join", R"([[], {}])", R"("")"},
      {"Shift", R"([{"x": 1, "y": 2}, 10])", R"({"x": 11, "y": 12})"},
      {"Nothing", R"([])", "null"},
      {"Nothing", "null", "null"},  // no arguments at all
      {"Touch", R"([])", "null"},
      {"Echo", R"([{"free": ["form", 1]}])", R"({"free": ["form", 1]})"},
  };
  for (const auto& c : cases) {
    // Adds the method and its arguments to any failure message from this iteration.
    SCOPED_TRACE(std::string(c.method) + " " + c.args);
    auto got = Call(c.method, c.args);
    // Stops at the first failing case and prints the binder's error text.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, nlohmann::json::parse(c.want));
  }
  // at() throws std::out_of_range if Toggle never stored id 5.
  EXPECT_TRUE(sample.toggled.at(5));
  // Touch appears once in the cases, so exactly one call is expected.
  EXPECT_EQ(sample.touched, 1);
}

TEST_F(BindingsTest, MethodErrorsPassThroughUnchanged) {
  auto got = Call("Refuse", "[]");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "account not found");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(BindingsTest, BadArgumentsAnswerAnErrorNamingTheMethodAndNeverReachIt) {
  struct Case {
    const char* method;
    const char* args;
    const char* want;
  };
  // Errors are prefixed with the method name, then a 1-based argument position, then any element
  // index or key. Arity and container shape are checked before any element.
  const Case cases[] = {
      {"Toggle", R"({"id": 5})", "Toggle: arguments must be a JSON array, got object"},
      {"Toggle", R"("5, true")", "Toggle: arguments must be a JSON array, got string"},
      {"Toggle", R"([5])", "Toggle: expected 2 arguments, got 1"},
      {"Toggle", R"([5, true, 1])", "Toggle: expected 2 arguments, got 3"},
      {"Toggle", R"(["5", true])", "Toggle: argument 1: expected an integer, got string"},
      {"Toggle", R"([5, 1])", "Toggle: argument 2: expected a boolean, got number"},
      {"Toggle", R"([true, true])", "Toggle: argument 1: expected an integer, got boolean"},
      {"Toggle", R"([null, true])", "Toggle: argument 1: expected an integer, got null"},
      {"Toggle", R"([1.5, true])", "Toggle: argument 1: expected an integer, got 1.5"},
      {"Add", R"([1, 3000000000])", "Add: argument 2: integer 3000000000 out of range"},
      {"Add", R"([18446744073709551615, 1])",
       "Add: argument 1: integer 18446744073709551615 out of range"},
      {"Add", R"([1e300, 1])", "Add: argument 1: integer out of range"},
      {"Join", R"([[1, "2"], {}])", "Join: argument 1: element 1: expected an integer, got string"},
      {"Join", R"([[1], {"a": 2}])", "Join: argument 2: key \"a\": expected a string, got number"},
      {"Join", R"([{}, {}])", "Join: argument 1: expected an array, got object"},
      {"Shift", R"([{"x": 1}, 0])", "Shift: argument 1: key 'y' not found"},
      {"Shift", R"([{"x": "1", "y": 2}, 0])",
       "Shift: argument 1: type must be number, but is string"},
      {"Touch", R"([1])", "Touch: expected 0 arguments, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args);
    auto got = Call(c.method, c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Toggle and Touch appear among the failing cases, so unchanged state proves that decoding
  // failed before either method ran.
  EXPECT_TRUE(sample.toggled.empty());
  EXPECT_EQ(sample.touched, 0);
  EXPECT_TRUE(log.Lines().empty()) << "bad input is not a crash";
}

TEST_F(BindingsTest, UnknownMethodIsAnError) {
  auto got = Call("NoSuchMethod", "[]");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "unknown method NoSuchMethod");
}

TEST_F(BindingsTest, CrashBecomesTheMethodsErrorAndTheNextCallWorks) {
  ::testing::internal::CaptureStderr();
  auto crashed = Call("ListMessages", "[9]");
  std::string stderr_text = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().Text(),
            "internal error in ListMessages: index out of range [3] with length 3");
  // Find returns a null JSON value when no line carries that message.
  auto line = log.Find("PANIC in binding method");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_EQ(line["method"], "ListMessages");
  EXPECT_EQ(line["panic"], "index out of range [3] with length 3");
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(stderr_text.rfind(
                "\n=== PANIC in ListMessages: index out of range [3] with length 3 ===\n", 0),
            0u)
      << stderr_text;
  EXPECT_TRUE(stderr_text.ends_with("\n===\n\n")) << stderr_text;
  // The banner includes a stack, and its length is bounded here.
  EXPECT_LE(stderr_text.size(), 4096u + 200u) << "the stack is capped";

  // sample.calls is now 1, so the same call succeeds.
  auto again = Call("ListMessages", "[9]");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, nlohmann::json::array({9}));
  // One line in total means the successful retry logged nothing.
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(BindingsTest, UnguardedMethodsLeaveACrashToTheCaller) {
  // Without the guard, the exception passes straight through table.Call.
  EXPECT_THROW(Call("CrashUnguarded", "[]"), std::logic_error);
  EXPECT_FALSE(log.Has("PANIC in binding method"));
}

}  // namespace
}  // namespace nimbra
