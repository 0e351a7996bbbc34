/*
 * Keeps card labels in card_labels, and checklists with their items in card_checklists and
 * checklist_items. Both repositories run each operation through sql::RunStatement on the shared
 * Database. Single-row updates and deletes go through ExecOne, which turns a statement that
 * changed no row into ErrNotFound. All checklist reads pass through ReadChecklists, which runs one
 * query for the checklists and a second for their items, then attaches each item to its checklist
 * by id, so every checklist comes back with its items filled. Creates write the new id and
 * created_at into the caller's struct only after the insert succeeded.
 */
#include "backend/repository/sql/sql_card_label_repository.h"

#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// The column order here gives the indices ReadLabel reads.
constexpr const char* kSelectLabel =
    "SELECT id, board_id, name, color, created_at FROM card_labels";

CardLabel ReadLabel(SQLite::Statement& st) {
  return CardLabel{.id = sql::Int(st.getColumn(0)),
                   .board_id = sql::Int(st.getColumn(1)),
                   .name = sql::Text(st.getColumn(2)),
                   .color = sql::Text(st.getColumn(3)),
                   .created_at = sql::Time(st.getColumn(4))};
}

// exec returns the number of rows changed, and zero means no row had that id. For example,
// Delete(ctx, 42) after row 42 is gone returns ErrNotFound.
Status ExecOne(SQLite::Statement& st) {
  if (st.exec() == 0) return Fail(ErrNotFound);
  return {};
}

// These use the aliases k and i, so every from_where string passed to ReadChecklists must name its
// tables with those aliases.
constexpr const char* kChecklistFields = "k.id, k.card_id, k.title, k.position, k.created_at";
constexpr const char* kItemFields =
    "i.id, i.checklist_id, i.text, i.is_checked, i.position, i.created_at";

// The indices follow kChecklistFields, and items start empty for ReadChecklists to fill.
Checklist ReadChecklist(SQLite::Statement& st) {
  return Checklist{.id = sql::Int(st.getColumn(0)),
                   .card_id = sql::Int(st.getColumn(1)),
                   .title = sql::Text(st.getColumn(2)),
                   .position = sql::Int(st.getColumn(3)),
                   .created_at = sql::Time(st.getColumn(4))};
}

// The indices follow kItemFields.
ChecklistItem ReadItem(SQLite::Statement& st) {
  return ChecklistItem{.id = sql::Int(st.getColumn(0)),
                       .checklist_id = sql::Int(st.getColumn(1)),
                       .text = sql::Text(st.getColumn(2)),
                       .is_checked = sql::Bool(st.getColumn(3)),
                       .position = sql::Int(st.getColumn(4)),
                       .created_at = sql::Time(st.getColumn(5))};
}

// Reads checklists with `where` (one bound id), then their items, on one connection.
std::vector<Checklist> ReadChecklists(SQLite::Database& conn, const std::string& from_where,
                                      const std::string& items_from_where, int64_t id) {
  // Ordering by card_id, position and id keeps one card's checklists together and in position
  // order.
  SQLite::Statement lists(conn, std::string("SELECT ") + kChecklistFields + from_where +
                                    " ORDER BY k.card_id, k.position, k.id");
  sql::BindAll(lists, id);
  std::vector<Checklist> out;
  // Maps each checklist's id to its slot in `out`, so items can be attached in a single pass over
  // the second query.
  std::map<int64_t, size_t> index;
  while (lists.executeStep()) {
    index[sql::Int(lists.getColumn(0))] = out.size();
    out.push_back(ReadChecklist(lists));
  }
  // With no checklists no item could attach, so the second query is skipped.
  if (out.empty()) return out;
  SQLite::Statement items(conn, std::string("SELECT ") + kItemFields + items_from_where +
                                    " ORDER BY i.checklist_id, i.position, i.id");
  // The same id is bound again, so items_from_where must filter on the same key as from_where.
  // ListByCard, for example, binds the card id to both and joins items to checklists to reach
  // k.card_id.
  sql::BindAll(items, id);
  while (items.executeStep()) {
    ChecklistItem item = ReadItem(items);
    // An item whose checklist was not read in the first query is dropped. The ORDER BY keeps each
    // checklist's items in position order.
    if (auto it = index.find(item.checklist_id); it != index.end()) {
      out[it->second].items.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace

Status SqlCardLabelRepository::Create(const Context& ctx, CardLabel& label) {
  // now is captured outside the lambda so the row and the struct get the same created_at.
  const Timestamp now = Now();
  auto id = sql::RunStatement(ctx, db_, "create card label", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO card_labels (board_id, name, color, created_at) "
                         "VALUES (?, ?, ?, ?)");
    sql::BindAll(st, label.board_id, label.name, label.color, now);
    st.exec();
    return conn.getLastInsertRowid();
  });
  // On failure the label is left untouched.
  if (!id) return Fail(id.error());
  label.id = *id;
  label.created_at = now;
  return {};
}

Result<CardLabel> SqlCardLabelRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(
      ctx, db_, "get card label", [&](SQLite::Database& conn) -> Result<CardLabel> {
        SQLite::Statement st(conn, std::string(kSelectLabel) + " WHERE id = ?");
        sql::BindAll(st, id);
        if (!st.executeStep()) return Fail(ErrNotFound);
        return ReadLabel(st);
      });
}

Result<std::vector<CardLabel>> SqlCardLabelRepository::ListByBoard(const Context& ctx,
                                                                   int64_t board_id) const {
  return sql::RunStatement(ctx, db_, "list card labels", [&](SQLite::Database& conn) {
    // Ordered by id, which is insertion order for rowids handed out by SQLite.
    SQLite::Statement st(conn, std::string(kSelectLabel) + " WHERE board_id = ? ORDER BY id");
    sql::BindAll(st, board_id);
    std::vector<CardLabel> labels;
    while (st.executeStep()) labels.push_back(ReadLabel(st));
    return labels;
  });
}

Status SqlCardLabelRepository::Update(const Context& ctx, CardLabel& label) {
  return sql::RunStatement(ctx, db_, "update card label", [&](SQLite::Database& conn) {
    // board_id and created_at are not changed here.
    SQLite::Statement st(conn, "UPDATE card_labels SET name = ?, color = ? WHERE id = ?");
    sql::BindAll(st, label.name, label.color, label.id);
    return ExecOne(st);
  });
}

Status SqlCardLabelRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete card label", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM card_labels WHERE id = ?");
    sql::BindAll(st, id);
    return ExecOne(st);
  });
}

// Deletes every label of the board. Finding none is a success, unlike Delete.
Status SqlCardLabelRepository::DeleteByBoard(const Context& ctx, int64_t board_id) {
  return sql::RunStatement(ctx, db_, "delete card labels", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM card_labels WHERE board_id = ?");
    sql::BindAll(st, board_id);
    st.exec();
  });
}

Status SqlChecklistRepository::CreateChecklist(const Context& ctx, Checklist& checklist) {
  const Timestamp now = Now();
  auto id = sql::RunStatement(ctx, db_, "create checklist", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO card_checklists (card_id, title, position, created_at) "
                         "VALUES (?, ?, ?, ?)");
    sql::BindAll(st, checklist.card_id, checklist.title, checklist.position, now);
    st.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  checklist.id = *id;
  checklist.created_at = now;
  return {};
}

Result<Checklist> SqlChecklistRepository::GetChecklistByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(
      ctx, db_, "get checklist", [&](SQLite::Database& conn) -> Result<Checklist> {
        // An id matches at most one checklist, so front() holds it together with its items.
        auto found = ReadChecklists(conn, " FROM card_checklists k WHERE k.id = ?",
                                    " FROM checklist_items i WHERE i.checklist_id = ?", id);
        if (found.empty()) return Fail(ErrNotFound);
        return std::move(found.front());
      });
}

Result<std::vector<Checklist>> SqlChecklistRepository::ListByCard(const Context& ctx,
                                                                  int64_t card_id) const {
  return sql::RunStatement(ctx, db_, "list checklists", [&](SQLite::Database& conn) {
    return ReadChecklists(conn, " FROM card_checklists k WHERE k.card_id = ?",
                          " FROM checklist_items i JOIN card_checklists k "
                          "ON k.id = i.checklist_id WHERE k.card_id = ?",
                          card_id);
  });
}

Result<std::map<int64_t, std::vector<Checklist>>> SqlChecklistRepository::ListByBoard(
    const Context& ctx, int64_t board_id) const {
  return sql::RunStatement(ctx, db_, "list checklists", [&](SQLite::Database& conn) {
    // Reaches the board through card and column. Both queries get the same filter, so only items
    // of this board's checklists are read.
    const std::string of_board =
        " JOIN cards c ON c.id = k.card_id JOIN board_columns bc ON bc.id = c.column_id "
        "WHERE bc.board_id = ?";
    auto all = ReadChecklists(conn, " FROM card_checklists k" + of_board,
                              " FROM checklist_items i JOIN card_checklists k "
                              "ON k.id = i.checklist_id" +
                                  of_board,
                              board_id);
    std::map<int64_t, std::vector<Checklist>> by_card;
    // Grouping keeps the per-card order from ReadChecklists. A card with no checklist gets no key.
    for (auto& checklist : all) by_card[checklist.card_id].push_back(std::move(checklist));
    return by_card;
  });
}

// This statement removes only the card_checklists row and deletes no checklist_items itself.
Status SqlChecklistRepository::DeleteChecklist(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete checklist", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM card_checklists WHERE id = ?");
    sql::BindAll(st, id);
    return ExecOne(st);
  });
}

Status SqlChecklistRepository::CreateItem(const Context& ctx, ChecklistItem& item) {
  const Timestamp now = Now();
  auto id = sql::RunStatement(ctx, db_, "create checklist item", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO checklist_items (checklist_id, text, is_checked, position, "
                         "created_at) VALUES (?, ?, ?, ?, ?)");
    sql::BindAll(st, item.checklist_id, item.text, item.is_checked, item.position, now);
    st.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  item.id = *id;
  item.created_at = now;
  return {};
}

Status SqlChecklistRepository::UpdateItem(const Context& ctx, const ChecklistItem& item) {
  return sql::RunStatement(ctx, db_, "update checklist item", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE checklist_items SET text = ?, is_checked = ?, position = ? "
                         "WHERE id = ?");
    sql::BindAll(st, item.text, item.is_checked, item.position, item.id);
    return ExecOne(st);
  });
}

// Changes only is_checked, whereas UpdateItem also rewrites text and position.
Status SqlChecklistRepository::ToggleItem(const Context& ctx, int64_t id, bool checked) {
  return sql::RunStatement(ctx, db_, "toggle checklist item", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "UPDATE checklist_items SET is_checked = ? WHERE id = ?");
    sql::BindAll(st, checked, id);
    return ExecOne(st);
  });
}

Status SqlChecklistRepository::DeleteItem(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete checklist item", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM checklist_items WHERE id = ?");
    sql::BindAll(st, id);
    return ExecOne(st);
  });
}

}  // namespace nimbra
