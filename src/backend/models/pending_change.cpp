/*
 * Maps each PendingKind to the text stored in the `kind` column and back, both ways by a linear
 * search of one table, so a kind is added by adding one pair to that table.
 */
#include "backend/models/pending_change.h"

#include <array>
#include <utility>

namespace nimbra {
namespace {

// Each name must be unique, since ParsePendingKind takes the first pair whose text matches.
constexpr std::array<std::pair<PendingKind, std::string_view>, 6> kKinds{{
    {PendingKind::Flags, "flags"},
    {PendingKind::Move, "move"},
    {PendingKind::SpamMove, "spam_move"},
    {PendingKind::Delete, "delete"},
    {PendingKind::MarkRead, "mark_read"},
    {PendingKind::Append, "append"},
}};

}  // namespace

std::string_view PendingKindName(PendingKind kind) {
  for (const auto& [k, name] : kKinds)
    if (k == kind) return name;
  // A value outside the table is written as "flags".
  return "flags";
}

// Matching is exact and case-sensitive; `kind` is only assigned on a match and keeps its old value
// when false is returned.
bool ParsePendingKind(std::string_view text, PendingKind& kind) {
  for (const auto& [k, name] : kKinds) {
    if (name == text) {
      kind = k;
      return true;
    }
  }
  return false;
}

}  // namespace nimbra
