#include "backend/services/sync_service.h"

#include "backend/repository/message_repository.h"

namespace nimbra {

SyncService::SyncService(MessageRepository& messages, std::shared_ptr<Logger> logger)
    : messages_(messages), logger_(std::move(logger)) {}

Result<SearchResponse> SyncService::SearchMessages(const Context& ctx,
                                                   const SearchRequest& request) const {
  SearchResponse response;
  if (request.query.empty()) return response;
  auto page = messages_.Search(
      ctx, SearchOptions{.query = request.query,
                         .folder_id = request.folder_id,
                         .account_id = request.account_id,
                         .limit = request.limit > 0 ? request.limit
                                                    : MessageRepository::kDefaultPageSize,
                         .offset = request.offset,
                         .sort_by = request.sort_by,
                         .sort_order = request.sort_order});
  if (!page) return FailWrap("search messages", page.error());
  response.total_count = page->total;
  response.results.reserve(page->messages.size());
  for (size_t i = 0; i < page->messages.size(); ++i) {
    response.results.push_back(
        SearchResultItem{.item = MessageToListItem(page->messages[i]),
                         .snippet = i < page->snippets.size() ? page->snippets[i] : ""});
  }
  return response;
}

}  // namespace nimbra
