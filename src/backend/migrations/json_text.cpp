/*
 * Reads JSON that older schema versions left in text columns. ParseStringList decodes fully with
 * nlohmann's non-throwing parse. RawMembers first validates the whole text with that parser, then
 * walks the same text with Scanner to return each member's value exactly as written, so Scanner
 * never checks syntax.
 */
#include "backend/migrations/json_text.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace nimbra::migrations {
namespace {

using json = nlohmann::json;

// A cursor over text already known to be valid JSON: it only has to find where values end.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  char Peek() {
    SkipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void Take() { ++pos_; }
  size_t Pos() const { return pos_; }
  std::string_view Slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

  // Moves past one value and returns its text.
  std::string_view SkipValue() {
    SkipSpace();
    const size_t start = pos_;
    if (pos_ >= text_.size()) return {};
    const char c = text_[pos_];
    if (c == '"') {
      SkipString();
    } else if (c == '[' || c == '{') {
      // Brackets of both kinds are counted together, and strings are skipped whole so that a
      // bracket inside one, as in {"a":"]"}, does not change the depth. The loop stops just past
      // the bracket that brings the depth back to zero.
      int depth = 0;
      do {
        const char d = text_[pos_];
        if (d == '"') {
          SkipString();
          continue;
        }
        if (d == '[' || d == '{') ++depth;
        if (d == ']' || d == '}') --depth;
        ++pos_;
      } while (depth > 0 && pos_ < text_.size());
    } else {
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ']' &&
             text_[pos_] != '}' && !std::isspace(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
    }
    return Slice(start, pos_);
  }

 private:
  void SkipString() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;  // closing quote
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<std::string> ParseStringList(std::string_view text) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const json& item : parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::optional<std::string>>> RawMembers(std::string_view text,
                                                                  std::string_view key) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  for (const json& item : parsed) {
    if (!item.is_object() && !item.is_null()) return std::nullopt;
  }

  std::vector<std::optional<std::string>> out;
  Scanner in(text);
  in.Take();  // '['
  while (in.Peek() != ']') {
    if (in.Peek() == ',') in.Take();
    // Elements were checked above to be objects or null, so anything but '{' here is null. An
    // empty array gives an empty list, not nullopt.
    if (in.Peek() != '{') {  // null
      in.SkipValue();
      out.emplace_back(std::nullopt);
      continue;
    }
    in.Take();  // '{'
    std::optional<std::string> found;
    while (in.Peek() != '}') {
      if (in.Peek() == ',') in.Take();
      std::string_view raw_name = in.SkipValue();
      // Moves over any whitespace between the name and the colon, so that Take consumes the colon
      // itself.
      in.Peek();
      in.Take();  // ':'
      in.SkipSpace();
      // This is the value's raw text. For [{"id": 7}, null, {}] and key "id" the result is {"7",
      // nullopt, nullopt}, and a string value keeps its quotes and escapes.
      std::string_view value = in.SkipValue();
      // Names may be written with escapes; compare them decoded. The last duplicate wins, as
      // with any JSON reader here.
      if (json::parse(raw_name).get<std::string>() == key) found = std::string(value);
    }
    in.Take();  // '}'
    out.push_back(std::move(found));
  }
  return out;
}

}  // namespace nimbra::migrations
