// CardLabelRepository and ChecklistRepository over the shared SQLite handle.
#pragma once

#include "backend/database/database.h"
#include "backend/repository/card_repository.h"

namespace nimbra {

// Labels belong to a board. Which cards carry a label is kept by SqlCardRepository's AssignLabel
// and RemoveLabel.
class SqlCardLabelRepository final : public CardLabelRepository {
 public:
  // `db` is owned by App and outlives this.
  explicit SqlCardLabelRepository(Database& db) : db_(db) {}

  // On success, fills in label.id and created_at.
  Status Create(const Context& ctx, CardLabel& label) override;
  Result<CardLabel> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<CardLabel>> ListByBoard(const Context& ctx, int64_t board_id) const override;
  Status Update(const Context& ctx, CardLabel& label) override;
  Status Delete(const Context& ctx, int64_t id) override;
  // A board without labels is a success.
  Status DeleteByBoard(const Context& ctx, int64_t board_id) override;

 private:
  Database& db_;
};

// Every read returns checklists with their items already attached.
class SqlChecklistRepository final : public ChecklistRepository {
 public:
  explicit SqlChecklistRepository(Database& db) : db_(db) {}

  Status CreateChecklist(const Context& ctx, Checklist& checklist) override;
  // Returns ErrNotFound when no checklist has the id.
  Result<Checklist> GetChecklistByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<Checklist>> ListByCard(const Context& ctx, int64_t card_id) const override;
  // The map is keyed by card id, and only cards with at least one checklist appear.
  Result<std::map<int64_t, std::vector<Checklist>>> ListByBoard(const Context& ctx,
                                                                int64_t board_id) const override;
  Status DeleteChecklist(const Context& ctx, int64_t id) override;
  Status CreateItem(const Context& ctx, ChecklistItem& item) override;
  Status UpdateItem(const Context& ctx, const ChecklistItem& item) override;
  // Sets only is_checked and leaves text and position as they are.
  Status ToggleItem(const Context& ctx, int64_t id, bool checked) override;
  Status DeleteItem(const Context& ctx, int64_t id) override;

 private:
  Database& db_;
};

}  // namespace nimbra
