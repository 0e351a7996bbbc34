// CardRepository over the shared SQLite handle.
#pragma once

#include "backend/database/database.h"
#include "backend/repository/card_repository.h"

namespace nimbra {

// Implements each CardRepository operation against db_. Its only state is that reference, so every
// instance built on the same Database works on the same data.
class SqlCardRepository final : public CardRepository {
 public:
  // `db` is owned by App and outlives this.
  explicit SqlCardRepository(Database& db) : db_(db) {}

  // Create and Update take the card by non-const reference, so the implementation can write stored
  // values such as the id back into the caller's card.
  Status Create(const Context& ctx, Card& card) override;
  Result<Card> GetByID(const Context& ctx, int64_t id) const override;
  // Looks a card up by message_id, which is optional on a Card, so only cards created with a
  // message can match.
  Result<Card> GetByMessageID(const Context& ctx, int64_t message_id) const override;
  Result<std::vector<Card>> ListByColumn(const Context& ctx, int64_t column_id) const override;
  Result<std::vector<Card>> ListByBoard(const Context& ctx, int64_t board_id) const override;
  Status Update(const Context& ctx, Card& card) override;
  // Column and position are passed together, so moving a card to another column is one call. A
  // fractional position lets a card be placed between two others.
  Status UpdatePosition(const Context& ctx, int64_t card_id, int64_t column_id,
                        double position) override;
  Status Delete(const Context& ctx, int64_t id) override;
  Status DeleteByColumn(const Context& ctx, int64_t column_id) override;
  Status AssignLabel(const Context& ctx, int64_t card_id, int64_t label_id) override;
  Status RemoveLabel(const Context& ctx, int64_t card_id, int64_t label_id) override;
  Result<std::vector<CardLabel>> ListLabels(const Context& ctx, int64_t card_id) const override;
  // Returns one map for the whole board, keyed by card id, in place of one ListLabels call per
  // card.
  Result<std::map<int64_t, std::vector<CardLabel>>> ListLabelsByBoard(
      const Context& ctx, int64_t board_id) const override;
  Result<int64_t> ArchiveCompleted(const Context& ctx, int64_t column_id, Timestamp now) override;
  Result<int64_t> ArchiveCompletedBefore(const Context& ctx, int64_t column_id, Timestamp cutoff,
                                         Timestamp now) override;
  // Takes no column or board, so its cutoff covers archived cards on every board.
  Result<int64_t> DeleteArchivedBefore(const Context& ctx, Timestamp cutoff) override;
  Status RestoreCard(const Context& ctx, int64_t id) override;
  Result<std::vector<Card>> ListArchivedByBoard(const Context& ctx,
                                                int64_t board_id) const override;
  Result<std::vector<Card>> Filter(const Context& ctx, int64_t board_id,
                                   const CardFilterOptions& options) const override;

 private:
  // A reference member makes the class non-assignable, and the Database must outlive it.
  Database& db_;
};

}  // namespace nimbra
