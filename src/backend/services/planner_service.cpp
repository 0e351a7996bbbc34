/*
 * Holds the board and column operations of PlannerService and the helpers that turn stored records
 * into DTOs. All reads and writes go through the repositories in repos_, and the current time
 * comes from the injected now_. GetBoard assembles a whole board in a fixed number of reads. The
 * board update, archive and restore methods store the change and then call GetBoard, so their
 * result shows the stored state with columns and cards. ParsePlannerDays reads the stored
 * retention settings.
 */
#include "backend/services/planner_service.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/dto/planner_dto_json.h"
#include "backend/repository/board_repository.h"
#include "backend/repository/card_repository.h"

namespace nimbra {

// For example, "never" gives 0, "30" gives 30 and "-5" gives -5. Input such as "30 " (trailing
// text), " 30", "+30", "abc", or a number too large for int64_t gives default_days.
int64_t ParsePlannerDays(const std::string& text, int64_t default_days) {
  if (text.empty()) return default_days;
  if (text == "never") return 0;
  int64_t days = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, days);
  if (ec != std::errc() || ptr != end) return default_days;
  return days;
}

// The repositories struct holds references, so copying it shares the same repositories; the logger
// and time source are moved in.
PlannerService::PlannerService(PlannerRepositories repos, MessageActionService* actions,
                               std::shared_ptr<Logger> logger, TimeSource now)
    : repos_(repos), actions_(actions), logger_(std::move(logger)), now_(std::move(now)) {}

LabelDTO ToLabelDTO(const CardLabel& label) {
  return LabelDTO{.id = label.id,
                  .board_id = label.board_id,
                  .name = label.name,
                  .color = label.color,
                  .created_at = label.created_at};
}

ChecklistDTO ToChecklistDTO(const Checklist& checklist) {
  ChecklistDTO dto{.id = checklist.id,
                   .card_id = checklist.card_id,
                   .title = checklist.title,
                   .position = checklist.position,
                   .created_at = checklist.created_at};
  for (const ChecklistItem& item : checklist.items) {
    dto.items.push_back(ChecklistItemDTO{.id = item.id,
                                         .checklist_id = item.checklist_id,
                                         .text = item.text,
                                         .is_checked = item.is_checked,
                                         .position = item.position,
                                         .created_at = item.created_at});
  }
  return dto;
}

CardDTO ToCardDTO(const Card& card) {
  CardDTO dto{.id = card.id,
              .column_id = card.column_id,
              .card_type = card.card_type,
              .title = card.title,
              .description = card.description,
              .color = card.color,
              .priority = card.priority,
              .position = card.position,
              .due_date = card.due_date,
              .is_completed = card.is_completed,
              .completed_at = card.completed_at,
              .is_archived = card.is_archived,
              .archived_at = card.archived_at,
              .message_id = card.message_id,
              .created_at = card.created_at,
              .updated_at = card.updated_at};
  // Only e-mail cards with metadata other than "{}" are parsed. Text that does not parse or is not
  // an object leaves email_meta at its default.
  if (card.card_type == "email" && card.email_meta != "{}") {
    auto parsed = nlohmann::json::parse(card.email_meta, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      try {
        dto.email_meta = parsed.get<EmailCardMeta>();
      } catch (const nlohmann::json::exception&) {
        // A snapshot of another shape is shown as none rather than failing the card.
      }
    }
  }
  return dto;
}

ColumnDTO ToColumnDTO(const BoardColumn& column) {
  ColumnDTO dto{.id = column.id,
                .board_id = column.board_id,
                .name = column.name,
                .color = column.color,
                .position = column.position,
                .wip_limit = column.wip_limit,
                .auto_archive_days = column.auto_archive_days,
                .created_at = column.created_at,
                .updated_at = column.updated_at};
  // The action is stored as JSON text; only a string "type" field is copied into the DTO.
  // Malformed text or any other shape leaves the default.
  auto action = nlohmann::json::parse(column.on_enter_action, nullptr, false);
  if (action.is_object()) {
    if (auto type = action.find("type"); type != action.end() && type->is_string()) {
      dto.on_enter_action.type = type->get<std::string>();
    }
  }
  return dto;
}

BoardDTO ToBoardDTO(const Board& board) {
  return BoardDTO{.id = board.id,
                  .name = board.name,
                  .description = board.description,
                  .icon = board.icon,
                  .color = board.color,
                  .position = board.position,
                  .is_archived = board.is_archived,
                  .archived_at = board.archived_at,
                  .template_id = board.template_id,
                  .created_at = board.created_at,
                  .updated_at = board.updated_at};
}

// Only the name is required. Fields not set from the request keep the Board defaults, and the
// board as passed to Create is what gets converted.
Result<BoardDTO> PlannerService::CreateBoard(const Context& ctx,
                                             const CreateBoardRequest& request) {
  if (request.name.empty()) return Fail(Error("board name is required"));
  Board board{.name = request.name,
              .description = request.description,
              .icon = request.icon,
              .color = request.color};
  if (auto made = repos_.boards.Create(ctx, board); !made) return Fail(made.error());
  return ToBoardDTO(board);
}

// One read each for the columns, cards, labels and checklists of the board, however many cards
// it holds: opening a large board stays a handful of statements.
Result<BoardDTO> PlannerService::GetBoard(const Context& ctx, int64_t id) {
  auto board = repos_.boards.GetByID(ctx, id);
  if (!board) return Fail(board.error());
  auto columns = repos_.columns.ListByBoard(ctx, id);
  if (!columns) return FailWrap("list columns", columns.error());
  auto labels = repos_.labels.ListByBoard(ctx, id);
  if (!labels) return FailWrap("list labels", labels.error());
  auto cards = repos_.cards.ListByBoard(ctx, id);
  if (!cards) return FailWrap(fmt::format("list cards for board {}", id), cards.error());
  // These two reads are not checked: a failure gives cards without labels or checklists instead of
  // failing the whole board. Both are looked up by card id.
  auto card_labels = repos_.cards.ListLabelsByBoard(ctx, id);
  auto checklists = repos_.checklists.ListByBoard(ctx, id);

  BoardDTO dto = ToBoardDTO(*board);
  for (const CardLabel& label : *labels) dto.labels.push_back(ToLabelDTO(label));
  // Maps a column id to its index in dto.columns, so cards land in the column order the repository
  // returned.
  std::map<int64_t, size_t> column_index;
  for (const BoardColumn& column : *columns) {
    column_index[column.id] = dto.columns.size();
    dto.columns.push_back(ToColumnDTO(column));
  }
  for (const Card& card : *cards) {
    auto at = column_index.find(card.column_id);
    // A card whose column is not among the board's columns is left out of the result.
    if (at == column_index.end()) continue;
    CardDTO card_dto = ToCardDTO(card);
    if (card_labels) {
      if (auto it = card_labels->find(card.id); it != card_labels->end()) {
        for (const CardLabel& label : it->second) card_dto.labels.push_back(ToLabelDTO(label));
      }
    }
    if (checklists) {
      if (auto it = checklists->find(card.id); it != checklists->end()) {
        for (const Checklist& list : it->second)
          card_dto.checklists.push_back(ToChecklistDTO(list));
      }
    }
    dto.columns[at->second].cards.push_back(std::move(card_dto));
  }
  for (ColumnDTO& column : dto.columns) {
    // The count is the number of cards attached above, so cards that were skipped are not counted.
    column.card_count = static_cast<int64_t>(column.cards.size());
  }
  return dto;
}

Result<std::vector<BoardDTO>> PlannerService::ListBoards(const Context& ctx) {
  auto boards = repos_.boards.List(ctx);
  if (!boards) return FailWrap("list boards", boards.error());
  std::vector<BoardDTO> out;
  out.reserve(boards->size());
  for (const Board& board : *boards) out.push_back(ToBoardDTO(board));
  return out;
}

Result<BoardDTO> PlannerService::UpdateBoard(const Context& ctx, int64_t id,
                                             const UpdateBoardRequest& request) {
  auto board = repos_.boards.GetByID(ctx, id);
  if (!board) return FailWrap("get board", board.error());
  if (request.name) board->name = *request.name;
  if (request.description) board->description = *request.description;
  if (request.icon) board->icon = *request.icon;
  if (request.color) board->color = *request.color;
  if (request.is_archived) {
    board->is_archived = *request.is_archived;
    // Archiving keeps an existing archived_at, so repeating it does not reset the time.
    // Unarchiving clears the time.
    if (*request.is_archived) {
      if (!board->archived_at) board->archived_at = now_();
    } else {
      board->archived_at.reset();
    }
  }
  if (auto stored = repos_.boards.Update(ctx, *board); !stored) {
    return FailWrap("update board", stored.error());
  }
  // The board is read again so the caller gets the stored board with its columns and cards.
  return GetBoard(ctx, id);
}

Status PlannerService::DeleteBoard(const Context& ctx, int64_t id) {
  return repos_.boards.Delete(ctx, id);
}

Status PlannerService::ReorderBoards(const Context& ctx, const std::vector<int64_t>& ids) {
  return repos_.boards.UpdatePositions(ctx, ids);
}

Result<BoardDTO> PlannerService::ArchiveBoard(const Context& ctx, int64_t id) {
  auto board = repos_.boards.GetByID(ctx, id);
  if (!board) return FailWrap("get board", board.error());
  board->is_archived = true;
  // Unlike UpdateBoard, the archive time is always set to now, even for a board that is already
  // archived.
  board->archived_at = now_();
  if (auto stored = repos_.boards.Update(ctx, *board); !stored) {
    return FailWrap("archive board", stored.error());
  }
  return GetBoard(ctx, id);
}

Result<BoardDTO> PlannerService::RestoreBoard(const Context& ctx, int64_t id) {
  auto board = repos_.boards.GetByID(ctx, id);
  if (!board) return FailWrap("get board", board.error());
  board->is_archived = false;
  board->archived_at.reset();
  if (auto stored = repos_.boards.Update(ctx, *board); !stored) {
    return FailWrap("restore board", stored.error());
  }
  return GetBoard(ctx, id);
}

Result<ColumnDTO> PlannerService::CreateColumn(const Context& ctx,
                                               const CreateColumnRequest& request) {
  if (request.name.empty()) return Fail(Error("column name is required"));
  auto existing = repos_.columns.ListByBoard(ctx, request.board_id);
  if (!existing) return FailWrap("list columns", existing.error());
  // After the last column: the count while positions are 0..n-1, and still a free place once
  // a column in the middle has been deleted.
  int64_t position = static_cast<int64_t>(existing->size());
  for (const BoardColumn& column : *existing) position = std::max(position, column.position + 1);
  BoardColumn column{.board_id = request.board_id,
                     .name = request.name,
                     .color = request.color,
                     .position = position,
                     .wip_limit = request.wip_limit};
  if (auto made = repos_.columns.Create(ctx, column); !made) return Fail(made.error());
  return ToColumnDTO(column);
}

Result<ColumnDTO> PlannerService::UpdateColumn(const Context& ctx, int64_t id,
                                               const UpdateColumnRequest& request) {
  auto column = repos_.columns.GetByID(ctx, id);
  if (!column) return FailWrap("get column", column.error());
  if (request.name) column->name = *request.name;
  if (request.color) column->color = *request.color;
  if (request.wip_limit) column->wip_limit = *request.wip_limit;
  if (request.on_enter_action) {
    // The action is stored as JSON text; ToColumnDTO reads its "type" back.
    column->on_enter_action = nlohmann::json(*request.on_enter_action).dump();
  }
  if (request.auto_archive_days) column->auto_archive_days = *request.auto_archive_days;
  if (auto stored = repos_.columns.Update(ctx, *column); !stored) {
    return FailWrap("update column", stored.error());
  }
  return ToColumnDTO(*column);
}

Status PlannerService::DeleteColumn(const Context& ctx, int64_t id) {
  return repos_.columns.Delete(ctx, id);
}

Status PlannerService::ReorderColumns(const Context& ctx, const std::vector<int64_t>& ids) {
  return repos_.columns.UpdatePositions(ctx, ids);
}

}  // namespace nimbra
