// What a synchronisation run tells the desktop notifications about the new mail it stored.
// The notification manager implements NewMailNotifier; the sync engine only calls it.
#pragma once

#include <cstdint>
#include <string>

#include "backend/core/context.h"

namespace nimbra {

// New unread mail stored by one run of one account.
struct NewMessageInfo {
  int64_t account_id = 0;
  std::string account_name{};  // the account's display name
  int total_new = 0;           // new unread messages in all folders of the run
  int inbox_new = 0;           // of which in the inbox
  std::string last_sender{};   // of the last new unread message (display name, else address)
  std::string last_subject{};
  std::string last_inbox_sender{};  // the same within the inbox; empty when none
  std::string last_inbox_subject{};
};

class NewMailNotifier {
 public:
  virtual ~NewMailNotifier() = default;
  // Shows at most one notification. Called from the run's task, for several accounts at once.
  virtual void NotifyNewMessages(const Context& ctx, const NewMessageInfo& info) = 0;
};

}  // namespace nimbra
