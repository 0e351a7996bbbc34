// BoardRepository and BoardColumnRepository over the shared SQLite handle.
#pragma once

#include "backend/database/database.h"
#include "backend/repository/board_repository.h"

namespace nimbra {

class SqlBoardRepository final : public BoardRepository {
 public:
  // `db` is owned by App and outlives this.
  explicit SqlBoardRepository(Database& db) : db_(db) {}

  Status Create(const Context& ctx, Board& board) override;
  Result<Board> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<Board>> List(const Context& ctx) const override;
  Status Update(const Context& ctx, Board& board) override;
  Status UpdatePositions(const Context& ctx, const std::vector<int64_t>& ids) override;
  Status Delete(const Context& ctx, int64_t id) override;
  Result<int64_t> DeleteArchivedBefore(const Context& ctx, Timestamp cutoff) override;

 private:
  Database& db_;
};

class SqlBoardColumnRepository final : public BoardColumnRepository {
 public:
  explicit SqlBoardColumnRepository(Database& db) : db_(db) {}

  Status Create(const Context& ctx, BoardColumn& column) override;
  Result<BoardColumn> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<BoardColumn>> ListByBoard(const Context& ctx, int64_t board_id) const override;
  Status Update(const Context& ctx, BoardColumn& column) override;
  Status UpdatePositions(const Context& ctx, const std::vector<int64_t>& ids) override;
  Status Delete(const Context& ctx, int64_t id) override;
  Status DeleteByBoard(const Context& ctx, int64_t board_id) override;
  Result<int64_t> CountCards(const Context& ctx, int64_t column_id) const override;

 private:
  Database& db_;
};

// In one transaction, gives the row of `table` at index i of `ids` position i. Shared by the
// board and column repositories; `table` and `what` are constants of theirs, never input.
Status RenumberPositions(const Context& ctx, Database& db, const char* table, const char* what,
                         const std::vector<int64_t>& ids);

}  // namespace nimbra
