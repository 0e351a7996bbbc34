// The planner's boards and their columns (tables boards, board_columns).
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped, also from an update or
// delete by id that touches no row.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/planner.h"

namespace nimbra {

class BoardRepository {
 public:
  virtual ~BoardRepository() = default;
  // Inserts the board and sets its id, created_at and updated_at. "create board: <cause>".
  virtual Status Create(const Context& ctx, Board& board) = 0;
  // "get board: <cause>".
  virtual Result<Board> GetByID(const Context& ctx, int64_t id) const = 0;
  // Every board, archived ones too, by position, then id. "list boards: <cause>".
  virtual Result<std::vector<Board>> List(const Context& ctx) const = 0;
  // Writes name, description, icon, color, position, is_archived, archived_at; sets updated_at.
  // "update board: <cause>".
  virtual Status Update(const Context& ctx, Board& board) = 0;
  // In one transaction, gives the board at index i position i. "begin tx: <cause>" or
  // "update position for board <id>: <cause>", which undoes them all.
  virtual Status UpdatePositions(const Context& ctx, const std::vector<int64_t>& ids) = 0;
  // Columns, cards and labels go by cascade. "delete board: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // Deletes archived boards archived before the cutoff; returns how many.
  // "delete archived boards before: <cause>".
  virtual Result<int64_t> DeleteArchivedBefore(const Context& ctx, Timestamp cutoff) = 0;
};

class BoardColumnRepository {
 public:
  virtual ~BoardColumnRepository() = default;
  // "create board column: <cause>".
  virtual Status Create(const Context& ctx, BoardColumn& column) = 0;
  // "get board column: <cause>".
  virtual Result<BoardColumn> GetByID(const Context& ctx, int64_t id) const = 0;
  // By position, then id. "list board columns: <cause>".
  virtual Result<std::vector<BoardColumn>> ListByBoard(const Context& ctx,
                                                       int64_t board_id) const = 0;
  // Writes name, color, position, wip_limit, on_enter_action, auto_archive_days; sets updated_at.
  // "update board column: <cause>".
  virtual Status Update(const Context& ctx, BoardColumn& column) = 0;
  // As BoardRepository::UpdatePositions, "update position for column <id>: <cause>".
  virtual Status UpdatePositions(const Context& ctx, const std::vector<int64_t>& ids) = 0;
  // "delete board column: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // "delete board columns: <cause>".
  virtual Status DeleteByBoard(const Context& ctx, int64_t board_id) = 0;
  // Cards (archived too) with this column_id. "count cards in column: <cause>".
  virtual Result<int64_t> CountCards(const Context& ctx, int64_t column_id) const = 0;
};

}  // namespace nimbra
