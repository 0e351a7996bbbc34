// PlannerService: the built-in board templates and e-mail cards.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/dto/planner_dto_json.h"
#include "backend/models/message.h"
#include "backend/repository/board_repository.h"
#include "backend/repository/card_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/planner_service.h"

namespace nimbra {
namespace {

// Upper bound in bytes for a preview built from the body text. The "..." added after the cut is
// not counted, so such a preview can reach 203 bytes.
constexpr size_t kPreviewBytes = 200;

// Builds one template column. An empty action and a WIP limit of 0 are the defaults, so most
// columns in the list below pass only a name and a colour.
TemplateColumn Col(const char* name, const char* color, const char* action = "",
                   int64_t wip_limit = 0) {
  return TemplateColumn{.name = name,
                        .color = color,
                        .wip_limit = wip_limit,
                        .on_enter_action = OnEnterAction{.type = action}};
}

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence: a cut character would
// make the snapshot invalid JSON text.
std::string_view CutUTF8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // Walks back from byte `max` over UTF-8 continuation bytes (10xxxxxx), so the cut lands on a
  // character's first byte, which is then left out. Example: a 2-byte character at bytes 199–200
  // with max 200 makes text[200] a continuation byte, so end becomes 199 and 199 bytes are kept.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Copies the fields an email card displays into EmailCardMeta. The message's stored preview text
// wins; only when it is empty is a preview made from the body.
EmailCardMeta Snapshot(const Message& message) {
  std::string preview = message.preview_text;
  // When both the preview and the body are empty, the preview stays empty.
  if (preview.empty() && !message.body_text.empty()) {
    preview = message.body_text;
    // A body of at most 200 bytes is used whole, with no "..." appended.
    if (preview.size() > kPreviewBytes)
      preview = std::string(CutUTF8(preview, kPreviewBytes)) + "...";
  }
  // The sender reads as "Name <address>" when the message has a sender name, and as the bare
  // address otherwise.
  return EmailCardMeta{.subject = message.subject,
                       .from = message.from_name.empty()
                                   ? message.from_address
                                   : message.from_name + " <" + message.from_address + ">",
                       .date = FormatRFC3339(message.date),
                       .preview = std::move(preview),
                       .is_read = message.is_read,
                       .starred = message.is_starred};
}

}  // namespace

// The list is built anew on each call. Its ids are what CreateBoardFromTemplate matches
// request.template_id against and what it stores as the board's template_id. The order of each
// column list becomes the column positions 0, 1, 2 and so on.
std::vector<BoardTemplate> PlannerService::ListBoardTemplates() {
  // Only the Email Workflow columns carry on-enter actions ("mark_read", "flag_starred",
  // "archive"). Only Bug Tracker's "In Progress" column sets a WIP limit (3); every other column
  // uses Col's defaults.
  return {
      BoardTemplate{.id = "simple",
                    .name = "Simple",
                    .description = "Simple to-do board with three columns",
                    .icon = "ListTodo",
                    .color = "#64748b",
                    .columns = {Col("To Do", "#94a3b8"), Col("In Progress", "#3b82f6"),
                                Col("Done", "#22c55e")}},
      BoardTemplate{.id = "personal_gtd",
                    .name = "Personal GTD",
                    .description = "Getting Things Done methodology for personal task management",
                    .icon = "CheckSquare",
                    .color = "#6366f1",
                    .columns = {Col("Inbox", "#94a3b8"), Col("Next Actions", "#3b82f6"),
                                Col("Waiting For", "#f59e0b"), Col("Someday/Maybe", "#8b5cf6"),
                                Col("Done", "#22c55e")},
                    .labels = {{"Personal", "#3b82f6"},
                               {"Work", "#ef4444"},
                               {"Errands", "#f59e0b"},
                               {"Home", "#22c55e"},
                               {"Quick Win", "#06b6d4"}}},
      BoardTemplate{
          .id = "email_workflow",
          .name = "Email Workflow",
          .description = "Process and track email with automated actions",
          .icon = "Mail",
          .color = "#3b82f6",
          .columns = {Col("Triage", "#94a3b8"), Col("Reply Needed", "#ef4444", "mark_read"),
                      Col("Waiting", "#f59e0b", "flag_starred"), Col("Follow Up", "#8b5cf6"),
                      Col("Done", "#22c55e", "archive")},
          .labels = {{"Urgent", "#ef4444"},
                     {"Client", "#3b82f6"},
                     {"Internal", "#8b5cf6"},
                     {"Newsletter", "#06b6d4"}}},
      BoardTemplate{.id = "sales_pipeline",
                    .name = "Sales Pipeline",
                    .description = "Track leads and deals through your sales process",
                    .icon = "TrendingUp",
                    .color = "#22c55e",
                    .columns = {Col("Lead", "#94a3b8"), Col("Contacted", "#3b82f6"),
                                Col("Meeting", "#8b5cf6"), Col("Proposal", "#f59e0b"),
                                Col("Closed Won", "#22c55e"), Col("Closed Lost", "#ef4444")},
                    .labels = {{"Enterprise", "#8b5cf6"},
                               {"SMB", "#3b82f6"},
                               {"Hot", "#ef4444"},
                               {"Cold", "#94a3b8"}}},
      BoardTemplate{
          .id = "content_calendar",
          .name = "Content Calendar",
          .description = "Plan and track content creation workflow",
          .icon = "Calendar",
          .color = "#f59e0b",
          .columns = {Col("Ideas", "#94a3b8"), Col("Drafting", "#3b82f6"), Col("Review", "#f59e0b"),
                      Col("Scheduled", "#8b5cf6"), Col("Published", "#22c55e")},
          .labels = {{"Blog", "#3b82f6"},
                     {"Social", "#ec4899"},
                     {"Newsletter", "#06b6d4"},
                     {"Video", "#ef4444"}}},
      BoardTemplate{.id = "bug_tracker",
                    .name = "Bug Tracker",
                    .description = "Track and manage software bugs and issues",
                    .icon = "Bug",
                    .color = "#ef4444",
                    .columns = {Col("Reported", "#94a3b8"), Col("Confirmed", "#ef4444"),
                                Col("In Progress", "#3b82f6", "", 3), Col("Testing", "#f59e0b"),
                                Col("Fixed", "#22c55e")},
                    .labels = {{"Critical", "#ef4444"},
                               {"Major", "#f59e0b"},
                               {"Minor", "#3b82f6"},
                               {"Enhancement", "#22c55e"},
                               {"UI", "#8b5cf6"},
                               {"Backend", "#06b6d4"}}},
  };
}

// Creates the board first, then the template's columns in order, then its labels, and finally
// reads the board back. It returns at the first failing create, and rows made before that point
// are left in place.
Result<BoardDTO> PlannerService::CreateBoardFromTemplate(
    const Context& ctx, const CreateBoardFromTemplateRequest& request) {
  // `found` points into this local list, which lives until the function returns.
  const auto templates = ListBoardTemplates();
  const BoardTemplate* found = nullptr;
  // The loop keeps going after a match, so with duplicate ids the last one would win; the ids in
  // the list are distinct.
  for (const BoardTemplate& t : templates) {
    if (t.id == request.template_id) found = &t;
  }
  if (found == nullptr) {
    // The requested id is echoed as a JSON string literal. It is quoted and escaped, and invalid
    // UTF-8 is replaced, so odd bytes neither break the message nor make dump() throw.
    return Fail(
        Error(fmt::format("template {} not found",
                          nlohmann::json(request.template_id)
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))));
  }
  // Entry i of a name list, when there is a non-empty one.
  auto pick = [](const std::optional<std::vector<std::string>>& names, size_t i,
                 const std::string& fallback) {
    // Example on "simple" with column_names {"Backlog", ""}: column 0 becomes "Backlog", column 1
    // falls back to "In Progress" because its entry is empty, and column 2 falls back to "Done"
    // because it lies past the end. Names beyond the template's count are ignored.
    if (names && i < names->size() && !(*names)[i].empty()) return (*names)[i];
    return fallback;
  };
  // An empty board name or description in the request means the template's own is used. Icon,
  // colour and template id always come from the template.
  Board board{.name = request.board_name.empty() ? found->name : request.board_name,
              .description = request.description.empty() ? found->description : request.description,
              .icon = found->icon,
              .color = found->color,
              .template_id = found->id};
  // Columns and labels below are attached to board.id as it stands after this Create.
  if (auto made = repos_.boards.Create(ctx, board); !made) {
    return FailWrap("create board", made.error());
  }
  for (size_t i = 0; i < found->columns.size(); ++i) {
    const TemplateColumn& spec = found->columns[i];
    // The position is the template index. The on-enter action is stored as the JSON text of the
    // action object.
    BoardColumn column{.board_id = board.id,
                       .name = pick(request.column_names, i, spec.name),
                       .color = spec.color,
                       .position = static_cast<int64_t>(i),
                       .wip_limit = spec.wip_limit,
                       .on_enter_action = nlohmann::json(spec.on_enter_action).dump()};
    if (auto made = repos_.columns.Create(ctx, column); !made) {
      return FailWrap("create template column", made.error());
    }
  }
  // Label names can be overridden by position through label_names, in the same way as columns;
  // colours always come from the template.
  for (size_t i = 0; i < found->labels.size(); ++i) {
    CardLabel label{.board_id = board.id,
                    .name = pick(request.label_names, i, found->labels[i].name),
                    .color = found->labels[i].color};
    if (auto made = repos_.labels.Create(ctx, label); !made) {
      return FailWrap("create template label", made.error());
    }
  }
  // The result is read back through GetBoard instead of being built from the local objects.
  return GetBoard(ctx, board.id);
}

// One card per message: if the message already has a card, that card is returned as it is, even
// when it sits in a column other than request.column_id.
Result<CardDTO> PlannerService::CreateEmailCard(const Context& ctx,
                                                const CreateEmailCardRequest& request) {
  // A falsy lookup, whether nothing was found or the lookup failed, falls through to creating a
  // card.
  if (auto existing = repos_.cards.GetByMessageID(ctx, request.message_id)) {
    return CardWithDetails(ctx, *existing);
  }
  auto message = repos_.messages.GetByID(ctx, request.message_id);
  if (!message) return FailWrap("get message", message.error());
  std::string meta;
  try {
    // dump() with the default strict handler throws on invalid UTF-8, for example in a subject or
    // sender name. That case is returned as an error here instead.
    meta = nlohmann::json(Snapshot(*message)).dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(std::string("marshal email meta: ") + e.what()));
  }
  // The position comes from NextCardPosition for the target column; its error is returned without
  // a wrapping prefix.
  auto position = NextCardPosition(ctx, request.column_id);
  if (!position) return Fail(position.error());
  // The title is a copy of the subject taken at creation.
  Card card{.column_id = request.column_id,
            .card_type = "email",
            .title = message->subject,
            .priority = "none",
            .position = *position,
            .message_id = request.message_id,
            .email_meta = std::move(meta)};
  if (auto made = repos_.cards.Create(ctx, card); !made) {
    return FailWrap("create email card", made.error());
  }
  // Returns the same detailed shape as the early return for an existing card.
  return CardWithDetails(ctx, card);
}

}  // namespace nimbra
