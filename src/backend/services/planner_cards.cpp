// PlannerService: cards, moves and on-enter actions, labels, checklists.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/dto/message_access_dto.h"
#include "backend/repository/board_repository.h"
#include "backend/repository/card_repository.h"
#include "backend/services/message_action_service.h"
#include "backend/services/planner_service.h"

namespace nimbra {

// Labels and checklists are added on a best-effort basis: a failed lookup leaves that list empty
// instead of failing the read.
CardDTO PlannerService::CardWithDetails(const Context& ctx, const Card& card) {
  CardDTO dto = ToCardDTO(card);
  if (auto labels = repos_.cards.ListLabels(ctx, card.id)) {
    for (const CardLabel& label : *labels) dto.labels.push_back(ToLabelDTO(label));
  }
  if (auto lists = repos_.checklists.ListByCard(ctx, card.id)) {
    for (const Checklist& list : *lists) dto.checklists.push_back(ToChecklistDTO(list));
  }
  return dto;
}

Result<CardDTO> PlannerService::ReadCard(const Context& ctx, int64_t id) {
  auto card = repos_.cards.GetByID(ctx, id);
  if (!card) return Fail(card.error());
  return CardWithDetails(ctx, *card);
}

// Places the card after the last card ListByColumn returns. For example, a last card at 3·kStep
// gives 4·kStep, and an empty column gives kStep.
Result<double> PlannerService::NextCardPosition(const Context& ctx, int64_t column_id) {
  auto cards = repos_.cards.ListByColumn(ctx, column_id);
  if (!cards) return FailWrap("list cards", cards.error());
  if (cards->empty()) return CardRepository::kStep;
  return cards->back().position + CardRepository::kStep;
}

Result<CardDTO> PlannerService::CreateCard(const Context& ctx, const CreateCardRequest& request) {
  if (request.title.empty()) return Fail(Error("card title is required"));
  auto position = NextCardPosition(ctx, request.column_id);
  if (!position) return Fail(position.error());
  // New cards are always of type "task", and an empty priority is stored as "none".
  Card card{.column_id = request.column_id,
            .card_type = "task",
            .title = request.title,
            .description = request.description,
            .color = request.color,
            .priority = request.priority.empty() ? "none" : request.priority,
            .position = *position,
            .due_date = request.due_date};
  if (auto made = repos_.cards.Create(ctx, card); !made) return Fail(made.error());
  // Returns the plain DTO without reading labels or checklists back.
  return ToCardDTO(card);
}

Result<CardDTO> PlannerService::GetCard(const Context& ctx, int64_t id) {
  return ReadCard(ctx, id);
}

Result<CardDTO> PlannerService::GetCardByMessageID(const Context& ctx, int64_t message_id) {
  auto card = repos_.cards.GetByMessageID(ctx, message_id);
  if (!card) return Fail(card.error());
  return CardWithDetails(ctx, *card);
}

// A partial update: only the fields present in the request change. The card is then stored whole
// and re-read with its details.
Result<CardDTO> PlannerService::UpdateCard(const Context& ctx, int64_t id,
                                           const UpdateCardRequest& request) {
  auto card = repos_.cards.GetByID(ctx, id);
  if (!card) return FailWrap("get card", card.error());
  if (request.title) card->title = *request.title;
  if (request.description) card->description = *request.description;
  if (request.color) card->color = *request.color;
  if (request.priority) card->priority = *request.priority;
  if (request.due_date) card->due_date = *request.due_date;
  if (request.is_completed) {
    card->is_completed = *request.is_completed;
    // An existing completed_at is kept, so completing an already completed card keeps its first
    // time. Clearing completion also clears the time.
    if (*request.is_completed) {
      if (!card->completed_at) card->completed_at = now_();
    } else {
      card->completed_at.reset();
    }
  }
  if (auto stored = repos_.cards.Update(ctx, *card); !stored) {
    return FailWrap("update card", stored.error());
  }
  return CardWithDetails(ctx, *card);
}

Status PlannerService::DeleteCard(const Context& ctx, int64_t id) {
  return repos_.cards.Delete(ctx, id);
}

Result<CardDTO> PlannerService::MoveCard(const Context& ctx, const MoveCardRequest& request) {
  auto card = repos_.cards.GetByID(ctx, request.card_id);
  if (!card) return FailWrap("get card", card.error());
  const int64_t from = card->column_id;
  if (auto moved =
          repos_.cards.UpdatePosition(ctx, request.card_id, request.column_id, request.position);
      !moved) {
    return FailWrap("update position", moved.error());
  }
  // On-enter actions run only when the column changes, so reordering within a column triggers
  // nothing. The card is re-read so the action sees its new column_id. Action failures are only
  // logged, never returned.
  if (from != request.column_id) {
    if (auto entered = repos_.cards.GetByID(ctx, request.card_id)) RunOnEnterAction(ctx, *entered);
  }
  return ReadCard(ctx, request.card_id);
}

void PlannerService::SetMessageRead(const Context& ctx, int64_t message_id, bool read,
                                    const char* failure) {
  // Without a message action service, flag changes are skipped silently.
  if (actions_ == nullptr) return;
  if (auto done =
          actions_->UpdateMessageFlags(ctx, message_id, UpdateFlagsRequest{.is_read = read});
      !done) {
    logger_->Warn(failure, {{"error", done.error()}, {"messageId", message_id}});
  }
}

// The card is taken by value because mark_completed changes and stores this copy.
void PlannerService::RunOnEnterAction(const Context& ctx, Card card) {
  auto column = repos_.columns.GetByID(ctx, card.column_id);
  if (!column) {
    logger_->Warn("get column for on_enter_action", {{"error", column.error()}});
    return;
  }
  const std::string type = ToColumnDTO(*column).on_enter_action.type;
  if (type.empty()) return;
  // Message actions apply only to email cards that carry a message id.
  const bool linked = card.card_type == "email" && card.message_id.has_value();
  // Both mark_read and archive mark the linked message read here; they differ only in the failure
  // text.
  if (type == "mark_read" || type == "archive") {
    if (linked) {
      SetMessageRead(ctx, *card.message_id, true,
                     type == "archive" ? "on_enter archive failed" : "on_enter mark_read failed");
    }
  } else if (type == "mark_unread") {
    if (linked) SetMessageRead(ctx, *card.message_id, false, "on_enter mark_unread failed");
  } else if (type == "flag_starred") {
    if (linked && actions_ != nullptr) {
      if (auto done = actions_->UpdateMessageFlags(ctx, *card.message_id,
                                                   UpdateFlagsRequest{.is_starred = true});
          !done) {
        logger_->Warn("on_enter flag_starred failed", {{"error", done.error()}});
      }
    }
  } else if (type == "mark_completed") {
    // Applies to any card, linked or not, and overwrites an earlier completed_at.
    card.is_completed = true;
    card.completed_at = now_();
    if (auto stored = repos_.cards.Update(ctx, card); !stored) {
      logger_->Warn("on_enter mark_completed: update card failed", {{"error", stored.error()}});
    }
    if (linked) {
      SetMessageRead(ctx, *card.message_id, true, "on_enter mark_completed: mark_read failed");
    }
  }
}

Result<LabelDTO> PlannerService::CreateLabel(const Context& ctx,
                                             const CreateLabelRequest& request) {
  // An empty name is refused before anything is stored.
  if (request.name.empty()) return Fail(Error("label name is required"));
  CardLabel label{.board_id = request.board_id, .name = request.name, .color = request.color};
  if (auto made = repos_.labels.Create(ctx, label); !made) return Fail(made.error());
  return ToLabelDTO(label);
}

Result<LabelDTO> PlannerService::UpdateLabel(const Context& ctx, int64_t id,
                                             const UpdateLabelRequest& request) {
  auto label = repos_.labels.GetByID(ctx, id);
  if (!label) return FailWrap("get label", label.error());
  if (request.name) label->name = *request.name;
  if (request.color) label->color = *request.color;
  if (auto stored = repos_.labels.Update(ctx, *label); !stored) {
    return FailWrap("update label", stored.error());
  }
  return ToLabelDTO(*label);
}

Status PlannerService::DeleteLabel(const Context& ctx, int64_t id) {
  return repos_.labels.Delete(ctx, id);
}

Status PlannerService::AssignLabel(const Context& ctx, const LabelAssignmentRequest& request) {
  return repos_.cards.AssignLabel(ctx, request.card_id, request.label_id);
}

Status PlannerService::RemoveLabel(const Context& ctx, const LabelAssignmentRequest& request) {
  return repos_.cards.RemoveLabel(ctx, request.card_id, request.label_id);
}

Result<ChecklistDTO> PlannerService::CreateChecklist(const Context& ctx,
                                                     const CreateChecklistRequest& request) {
  if (request.title.empty()) return Fail(Error("checklist title is required"));
  auto existing = repos_.checklists.ListByCard(ctx, request.card_id);
  if (!existing) return FailWrap("list checklists", existing.error());
  // After the last one, which is the count until one in the middle is deleted.
  int64_t position = static_cast<int64_t>(existing->size());
  // Placed after the highest position. With positions {0, 2}, the count of 2 becomes max(2, 1, 3)
  // = 3.
  for (const Checklist& list : *existing) position = std::max(position, list.position + 1);
  Checklist checklist{.card_id = request.card_id, .title = request.title, .position = position};
  if (auto made = repos_.checklists.CreateChecklist(ctx, checklist); !made) {
    return Fail(made.error());
  }
  return ToChecklistDTO(checklist);
}

Status PlannerService::DeleteChecklist(const Context& ctx, int64_t id) {
  return repos_.checklists.DeleteChecklist(ctx, id);
}

Result<ChecklistItemDTO> PlannerService::CreateChecklistItem(
    const Context& ctx, const CreateChecklistItemRequest& request) {
  if (request.text.empty()) return Fail(Error("checklist item text is required"));
  auto checklist = repos_.checklists.GetChecklistByID(ctx, request.checklist_id);
  if (!checklist) return FailWrap("get checklist", checklist.error());
  // The same rule for items: positions {0, 1, 5} give 6.
  int64_t position = static_cast<int64_t>(checklist->items.size());
  for (const ChecklistItem& item : checklist->items) {
    position = std::max(position, item.position + 1);
  }
  ChecklistItem item{
      .checklist_id = request.checklist_id, .text = request.text, .position = position};
  if (auto made = repos_.checklists.CreateItem(ctx, item); !made) return Fail(made.error());
  // The DTO is built from the item as it stands after CreateItem.
  return ChecklistItemDTO{.id = item.id,
                          .checklist_id = item.checklist_id,
                          .text = item.text,
                          .is_checked = item.is_checked,
                          .position = item.position,
                          .created_at = item.created_at};
}

// Passes the checked state straight to the repository; the card's own completion is not touched
// here.
Status PlannerService::ToggleChecklistItem(const Context& ctx, int64_t id, bool checked) {
  return repos_.checklists.ToggleItem(ctx, id, checked);
}

Status PlannerService::DeleteChecklistItem(const Context& ctx, int64_t id) {
  return repos_.checklists.DeleteItem(ctx, id);
}

}  // namespace nimbra
