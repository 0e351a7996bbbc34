/*
 * Builds the pieces of a reply or forward from a stored Message: recipients, prefixed subjects,
 * quoted text and HTML bodies, and the References chain. Address columns are JSON lists, and any
 * that fail to parse read as empty. Text bodies fall back to the preview when empty. The HTML
 * builders return an empty string when the message has no HTML body. Names, addresses and subjects
 * placed in HTML are escaped; the HTML body is inserted as it is.
 */
#include "backend/services/compose_preparation.h"

#include <array>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

// A list that fails to parse reads as empty, so one bad column removes only its own recipients.
std::vector<AddressDTO> AddressList(const std::string& json) {
  return ParseAddressListJSON(json).value_or(std::vector<AddressDTO>{});
}

// The text body, or the preview when the text body is empty.
const std::string& QuotableText(const Message& m) {
  return m.body_text.empty() ? m.preview_text : m.body_text;
}

// Case-insensitive check against the prefix without its space. "RE: hi" stays "RE: hi", while "
// hi " becomes "Re: hi". Leading and trailing whitespace is trimmed either way.
std::string AddPrefix(std::string_view subject, std::string_view prefix) {
  const std::string_view trimmed = AsciiTrim(subject);
  // The prefix without its trailing space, as "re:" or "fwd:".
  const std::string_view bare = prefix.substr(0, prefix.size() - 1);
  if (trimmed.size() >= bare.size() && AsciiEqualFold(trimmed.substr(0, bare.size()), bare)) {
    return std::string(trimmed);
  }
  return std::string(prefix) + std::string(trimmed);
}

// Names, addresses and subjects come from other people's mail: inside the HTML quotation they
// must stay text, or a sender named "<img src=...>" would put markup into the reply.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte; multi-byte UTF-8 passes through unchanged because none of its bytes is one
  // of these five characters.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

enum class Markup { Text, HTML };

// Entries are joined as "name <address>" with ", ". In HTML mode both parts are escaped and the
// angle brackets are written as entities.
std::string JoinAddresses(const std::vector<AddressDTO>& list, Markup markup) {
  std::string out;
  for (const AddressDTO& a : list) {
    if (!out.empty()) out += ", ";
    if (markup == Markup::HTML) {
      out += fmt::format("{} &lt;{}&gt;", EscapeHTML(a.name), EscapeHTML(a.address));
    } else {
      out += fmt::format("{} <{}>", a.name, a.address);
    }
  }
  return out;
}

}  // namespace

// Formats in the timestamp's own clock with no zone conversion. For example, 13:05 gives "1:05
// PM", and 00:30 gives "12:30 AM" because hour 0 maps to 12.
std::string FormatQuoteDate(Timestamp date) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(date);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::minutes>(date - day)};
  const int hour24 = static_cast<int>(time.hours().count());
  const int hour12 = hour24 % 12 == 0 ? 12 : hour24 % 12;
  return fmt::format("{} {}, {} at {}:{:02} {}", kMonths[unsigned(ymd.month()) - 1],
                     unsigned(ymd.day()), int(ymd.year()), hour12, time.minutes().count(),
                     hour24 < 12 ? "AM" : "PM");
}

// A Reply-To list takes precedence; otherwise the single sender is used.
std::vector<AddressDTO> ReplyToAddresses(const Message& m) {
  std::vector<AddressDTO> reply_to = AddressList(m.reply_to);
  if (!reply_to.empty()) return reply_to;
  return {AddressDTO{.name = m.from_name, .address = m.from_address}};
}

std::vector<AddressDTO> ReplyAllCCAddresses(const Message& m, std::string_view own_address) {
  // Seeded with the user's own address and the reply targets, lowercased, so neither is repeated
  // in Cc.
  std::set<std::string> seen{AsciiLowercase(own_address)};
  for (const AddressDTO& a : ReplyToAddresses(m)) seen.insert(AsciiLowercase(a.address));
  std::vector<AddressDTO> out;
  for (const std::string* list : {&m.to_addresses, &m.cc_addresses}) {
    for (AddressDTO& a : AddressList(*list)) {
      // set::insert reports whether the address is new. The first occurrence across To and then Cc
      // is kept, in order.
      if (seen.insert(AsciiLowercase(a.address)).second) out.push_back(std::move(a));
    }
  }
  return out;
}

std::string AddRePrefix(std::string_view subject) { return AddPrefix(subject, "Re: "); }
std::string AddFwdPrefix(std::string_view subject) { return AddPrefix(subject, "Fwd: "); }

std::string BuildQuotedReplyText(const Message& m) {
  std::string out = fmt::format("\n\nOn {}, {} <{}> wrote:\n", FormatQuoteDate(m.date), m.from_name,
                                m.from_address);
  const std::string& text = QuotableText(m);
  size_t start = 0;
  // Every line, empty ones included, gets "> ". A trailing newline in the text therefore ends the
  // quote with a bare "> " line.
  while (true) {
    const size_t end = text.find('\n', start);
    out += "> ";
    out += std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string BuildQuotedReplyHTML(const Message& m) {
  if (m.body_html.empty()) return {};
  return fmt::format(
      "<br><br><div class=\"reply-quote\"><p>On {}, {} &lt;{}&gt; wrote:</p>"
      "<blockquote>{}</blockquote></div>",
      FormatQuoteDate(m.date), EscapeHTML(m.from_name), EscapeHTML(m.from_address), m.body_html);
}

std::string BuildForwardText(const Message& m) {
  std::string out = "\n\n---------- Forwarded message ----------\n";
  out += fmt::format("From: {} <{}>\nDate: {}\nSubject: {}\n", m.from_name, m.from_address,
                     FormatQuoteDate(m.date), m.subject);
  const std::vector<AddressDTO> to = AddressList(m.to_addresses);
  if (!to.empty()) out += "To: " + JoinAddresses(to, Markup::Text) + "\n";
  out += "\n";
  out += QuotableText(m);
  return out;
}

std::string BuildForwardHTML(const Message& m) {
  if (m.body_html.empty()) return {};
  const std::vector<AddressDTO> to = AddressList(m.to_addresses);
  const std::string to_line =
      to.empty() ? std::string() : "<b>To:</b> " + JoinAddresses(to, Markup::HTML) + "<br>";
  return fmt::format(
      "<br><br><div class=\"forwarded-message\"><p>---------- Forwarded message ----------</p>"
      "<p><b>From:</b> {} &lt;{}&gt;<br><b>Date:</b> {}<br><b>Subject:</b> {}<br>{}</p><hr>{}"
      "</div>",
      EscapeHTML(m.from_name), EscapeHTML(m.from_address), FormatQuoteDate(m.date),
      EscapeHTML(m.subject), to_line, m.body_html);
}

// References are split on ASCII whitespace, and the message's own id is appended last so the reply
// threads under it.
std::vector<std::string> BuildReplyReferences(const Message& m) {
  std::vector<std::string> refs;
  size_t i = 0;
  const std::string& text = m.references;
  while (i < text.size()) {
    while (i < text.size() && IsAsciiSpace(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !IsAsciiSpace(text[end])) ++end;
    if (end > i) refs.push_back(text.substr(i, end - i));
    i = end;
  }
  if (!m.message_id.empty()) refs.push_back(m.message_id);
  return refs;
}

}  // namespace nimbra
