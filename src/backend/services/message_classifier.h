// Sorts a message into a category from a few header fields and the sender's domain: 0 for mail a
// person wrote, 1 newsletter, 2 automated notification, 3 promotional bulk, 4 mailing list,
// 5 social network.
// Thread safety: holds no state; any number of threads may call it at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/mailclient/mail_client.h"

namespace nimbra {

class MessageClassifier {
 public:
  // The category of a message with these headers from this sender address. The first rule that
  // fires wins: auto-generated or auto-notified Auto-Submitted, or X-Auto-Response-Suppress (2);
  // a social-network sender domain (5); List-Id with List-Post (4); Precedence "bulk" without
  // List-Id, X-Campaign-ID or Feedback-ID (3); List-Unsubscribe (1); else 0. Empty values count
  // as absent.
  int64_t Classify(const ClassificationHeaders& headers, std::string_view sender_address) const;

  // The same from a stored header block (continuation lines joined, names in any letter case).
  // Empty text, or text that is not a header block, gives 0.
  int64_t ClassifyFromRawHeaders(std::string_view raw_headers, std::string_view sender) const;

  // The first value of the named header: by exact key first, then by any key equal ignoring
  // case. Missing reads as empty.
  static std::string GetHeader(const ClassificationHeaders& headers, std::string_view name);

  // True when the domain (lower-case) is one of the social networks' sending domains. Only exact
  // entries match, never their sub-domains.
  static bool IsSocialDomain(std::string_view domain);

  // Header blocks longer than this are not read at all (they classify as 0).
  static constexpr size_t kMaxRawHeaderBytes = 1 << 20;
};

}  // namespace nimbra
