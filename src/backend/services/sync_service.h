// Reads of stored mail for the user interface, and (with the sync engine) the synchronisation of
// accounts with their servers. For now: full-text search over all stored mail.
// Thread safety: may be called from any thread at once.
#pragma once

#include <memory>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/search_dto.h"

namespace nimbra {

class MessageRepository;

class SyncService {
 public:
  // `messages` is owned by App and outlives this.
  SyncService(MessageRepository& messages, std::shared_ptr<Logger> logger);

  // One page of the messages matching every word of the query, with snippets and the total.
  // An empty query gives no results; fails with "search messages: <cause>".
  Result<SearchResponse> SearchMessages(const Context& ctx, const SearchRequest& request) const;

 private:
  MessageRepository& messages_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
