// Page boundaries of the message lists, kept between calls so that a deep page starts from a
// known row instead of stepping over every row before it. A list's marks hold while the order
// version (bumped by triggers on every change of a row's place in a list) stays the same.
// Included only by the files of SqlMessageRepository.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nimbra::sql {

// The sort key of a listed row: pinned first, then the newest date, then the higher id. Dates
// are the stored text, which orders as the timestamps do.
struct ListKey {
  int64_t pinned = 0;
  std::string date{};
  int64_t id = 0;
};

// True when `a` comes before `b` in list order.
inline bool ListKeyBefore(const ListKey& a, const ListKey& b) {
  if (a.pinned != b.pinned) return a.pinned > b.pinned;
  if (a.date != b.date) return a.date > b.date;
  return a.id > b.id;
}

struct ListMarks {
  int64_t version = -1;
  bool checked = false;  // `undated` is known
  // Rows with no date sort after every dated row of their pinned group, where a key
  // comparison cannot reach them: such a list is paged the plain way.
  bool undated = false;
  bool complete = false;  // every mark of the list is known
  // marks[i]: the key of the row at position (i + 1) * kStride - 1.
  std::vector<ListKey> marks{};
};

class ListMarkCache {
 public:
  static constexpr int kStride = 256;
  static constexpr size_t kMaxLists = 64;

  // Runs fn(ListMarks&) on the list's entry under the cache's lock, reset first when its
  // version is not `version`.
  template <typename F>
  auto With(const std::string& list, int64_t version, F&& fn) {
    std::lock_guard lock(mu_);
    if (lists_.size() >= kMaxLists && !lists_.contains(list)) lists_.clear();
    ListMarks& entry = lists_[list];
    if (entry.version != version) entry = ListMarks{.version = version};
    return fn(entry);
  }

 private:
  std::mutex mu_;
  std::map<std::string, ListMarks> lists_;
};

}  // namespace nimbra::sql
