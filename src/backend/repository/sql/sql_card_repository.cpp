/*
 * Stores cards in the cards table, and their label links in card_label_assignments, on the shared
 * Database. Reads build on kSelectCard, whose field list and row reader come from sql_card_rows,
 * and board-wide reads build on kBoardCards, which reaches the board through the card's column.
 * Archived cards are left out of the column, board and filter lists and have their own listing.
 * Position changes and restores each run in one transaction that writes the card and then calls
 * SeparateIfCrowded, which renumbers the column to kStep multiples when another live card sits too
 * close. Other methods go through sql::RunStatement.
 */
#include "backend/repository/sql/sql_card_repository.h"

#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_card_rows.h"

namespace nimbra {
namespace {

using sql::ExecById;

// sql::kCardFields must use the alias c given here.
const std::string kSelectCard = std::string("SELECT ") + sql::kCardFields + " FROM cards c";
// Ends in WHERE with one placeholder, so callers append " AND ..." clauses and bind board_id
// first.
const std::string kBoardCards =
    kSelectCard + " JOIN board_columns bc ON bc.id = c.column_id WHERE bc.board_id = ?";

std::vector<Card> ReadCards(SQLite::Statement& st) {
  std::vector<Card> cards;
  while (st.executeStep()) cards.push_back(sql::ReadCard(st));
  return cards;
}

// Gives the column's live cards the positions kStep, 2*kStep, ... in their present order; of
// two cards on one place, `first` goes first.
void Renumber(SQLite::Database& conn, int64_t column_id, int64_t first) {
  // Archived cards are skipped and keep their positions. The CASE sorts `first` ahead of any card
  // on the same position, and id settles the remaining ties.
  SQLite::Statement ids(conn,
                        "SELECT id FROM cards WHERE column_id = ? AND is_archived = 0 "
                        "ORDER BY position, CASE WHEN id = ? THEN 0 ELSE 1 END, id");
  sql::BindAll(ids, column_id, first);
  std::vector<int64_t> order;
  while (ids.executeStep()) order.push_back(sql::Int(ids.getColumn(0)));
  SQLite::Statement set(conn, "UPDATE cards SET position = ? WHERE id = ?");
  // For example, order {9, 4, 7} gives card 9 kStep, card 4 2*kStep and card 7 3*kStep. reset()
  // lets the one statement be rebound for each card.
  for (size_t i = 0; i < order.size(); ++i) {
    set.reset();
    sql::BindAll(set, static_cast<double>(i + 1) * CardRepository::kStep, order[i]);
    set.exec();
  }
}

// Renumbers the column when another live card sits within kMinGap of the card's place: the
// user interface halves gaps when it drops a card between two others, and after enough drops
// on one spot the halves stop being distinct numbers.
void SeparateIfCrowded(SQLite::Database& conn, int64_t card_id, int64_t column_id,
                       double position) {
  // The bounds are strict, so a neighbour exactly kMinGap away does not count. The card itself and
  // archived cards are excluded.
  SQLite::Statement near(conn,
                         "SELECT 1 FROM cards WHERE column_id = ? AND is_archived = 0 AND id <> ? "
                         "AND position > ? AND position < ? LIMIT 1");
  sql::BindAll(near, column_id, card_id, position - CardRepository::kMinGap,
               position + CardRepository::kMinGap);
  // Passing card_id as `first` puts the moved card before a neighbour that shares its exact
  // position.
  if (near.executeStep()) Renumber(conn, column_id, card_id);
}

// The transaction's own failures carry the operation's name; ErrNotFound goes back as it is.
Status WrapTx(const char* what, Status done) {
  if (done || sql::IsRepositorySentinel(done.error())) return done;
  return FailWrap(what, done.error());
}

}  // namespace

Status SqlCardRepository::Create(const Context& ctx, Card& card) {
  return sql::RunStatement(ctx, db_, "create card",
                           [&](SQLite::Database& conn) { sql::InsertCard(conn, card, Now()); });
}

Result<Card> SqlCardRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "get card", [&](SQLite::Database& conn) -> Result<Card> {
    SQLite::Statement st(conn, kSelectCard + " WHERE c.id = ?");
    sql::BindAll(st, id);
    if (!st.executeStep()) return Fail(ErrNotFound);
    return sql::ReadCard(st);
  });
}

Result<Card> SqlCardRepository::GetByMessageID(const Context& ctx, int64_t message_id) const {
  return sql::RunStatement(
      ctx, db_, "get card by message", [&](SQLite::Database& conn) -> Result<Card> {
        // Several cards may come from one message, and the lowest id is returned.
        SQLite::Statement st(conn, kSelectCard + " WHERE c.message_id = ? ORDER BY c.id LIMIT 1");
        sql::BindAll(st, message_id);
        if (!st.executeStep()) return Fail(ErrNotFound);
        return sql::ReadCard(st);
      });
}

Result<std::vector<Card>> SqlCardRepository::ListByColumn(const Context& ctx,
                                                          int64_t column_id) const {
  return sql::RunStatement(ctx, db_, "list cards by column", [&](SQLite::Database& conn) {
    // Archived cards are excluded.
    SQLite::Statement st(conn, kSelectCard +
                                   " WHERE c.column_id = ? AND c.is_archived = 0 "
                                   "ORDER BY c.position, c.id");
    sql::BindAll(st, column_id);
    return ReadCards(st);
  });
}

Result<std::vector<Card>> SqlCardRepository::ListByBoard(const Context& ctx,
                                                         int64_t board_id) const {
  return sql::RunStatement(ctx, db_, "list cards by board", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn, kBoardCards + " AND c.is_archived = 0 ORDER BY c.column_id, c.position, c.id");
    sql::BindAll(st, board_id);
    return ReadCards(st);
  });
}

Status SqlCardRepository::Update(const Context& ctx, Card& card) {
  const Timestamp now = Now();
  Status done = sql::RunStatement(ctx, db_, "update card", [&](SQLite::Database& conn) {
    // column_id and position are not in the SET list; moves go through UpdatePosition.
    SQLite::Statement st(conn,
                         "UPDATE cards SET title = ?, description = ?, color = ?, priority = ?, "
                         "due_date = ?, is_completed = ?, completed_at = ?, is_archived = ?, "
                         "archived_at = ?, email_meta = ?, updated_at = ? WHERE id = ?");
    sql::BindAll(st, card.title, card.description, card.color, card.priority, card.due_date,
                 card.is_completed, card.completed_at, card.is_archived, card.archived_at,
                 card.email_meta, now, card.id);
    return ExecById(st);
  });
  if (done) card.updated_at = now;
  return done;
}

Status SqlCardRepository::UpdatePosition(const Context& ctx, int64_t card_id, int64_t column_id,
                                         double position) {
  // This method opens db_.Transaction directly, so it checks cancellation itself first.
  if (ctx.Done()) return FailWrap("update card position", ctx.Err());
  Status done = db_.Transaction([&](SQLite::Database& conn) -> Status {
    SQLite::Statement st(conn,
                         "UPDATE cards SET column_id = ?, position = ?, updated_at = ? "
                         "WHERE id = ?");
    sql::BindAll(st, column_id, position, Now(), card_id);
    // A missing card returns ErrNotFound before any crowd check.
    if (st.exec() == 0) return Fail(ErrNotFound);
    // Runs on the same transaction connection, so it sees the card already at its new place.
    SeparateIfCrowded(conn, card_id, column_id, position);
    return {};
  });
  // ErrNotFound stays bare for callers that compare against it, and other failures get the
  // operation name.
  return WrapTx("update card position", std::move(done));
}

Status SqlCardRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete card", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM cards WHERE id = ?");
    sql::BindAll(st, id);
    return ExecById(st);
  });
}

Status SqlCardRepository::DeleteByColumn(const Context& ctx, int64_t column_id) {
  return sql::RunStatement(ctx, db_, "delete cards by column", [&](SQLite::Database& conn) {
    // Archived cards are deleted too. An empty column is a success.
    SQLite::Statement st(conn, "DELETE FROM cards WHERE column_id = ?");
    sql::BindAll(st, column_id);
    st.exec();
  });
}

Status SqlCardRepository::AssignLabel(const Context& ctx, int64_t card_id, int64_t label_id) {
  return sql::RunStatement(ctx, db_, "assign label", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO card_label_assignments (card_id, label_id) VALUES (?, ?) "
                         "ON CONFLICT DO NOTHING");
    sql::BindAll(st, card_id, label_id);
    st.exec();
  });
}

Status SqlCardRepository::RemoveLabel(const Context& ctx, int64_t card_id, int64_t label_id) {
  return sql::RunStatement(ctx, db_, "remove label", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "DELETE FROM card_label_assignments WHERE card_id = ? AND label_id = ?");
    sql::BindAll(st, card_id, label_id);
    st.exec();
  });
}

namespace {
constexpr const char* kLabelFields = "l.id, l.board_id, l.name, l.color, l.created_at";
// `first` is the row index of l.id. ListLabels passes 0, and ListLabelsByBoard passes 1 because
// a.card_id comes first.
CardLabel ReadLabelAt(SQLite::Statement& st, int first) {
  return CardLabel{.id = sql::Int(st.getColumn(first)),
                   .board_id = sql::Int(st.getColumn(first + 1)),
                   .name = sql::Text(st.getColumn(first + 2)),
                   .color = sql::Text(st.getColumn(first + 3)),
                   .created_at = sql::Time(st.getColumn(first + 4))};
}
}  // namespace

Result<std::vector<CardLabel>> SqlCardRepository::ListLabels(const Context& ctx,
                                                             int64_t card_id) const {
  return sql::RunStatement(ctx, db_, "list card labels", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string("SELECT ") + kLabelFields +
                                   " FROM card_labels l JOIN card_label_assignments a "
                                   "ON a.label_id = l.id WHERE a.card_id = ? ORDER BY l.id");
    sql::BindAll(st, card_id);
    std::vector<CardLabel> labels;
    while (st.executeStep()) labels.push_back(ReadLabelAt(st, 0));
    return labels;
  });
}

Result<std::map<int64_t, std::vector<CardLabel>>> SqlCardRepository::ListLabelsByBoard(
    const Context& ctx, int64_t board_id) const {
  return sql::RunStatement(ctx, db_, "list card labels", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string("SELECT a.card_id, ") + kLabelFields +
                                   " FROM card_label_assignments a "
                                   "JOIN card_labels l ON l.id = a.label_id "
                                   "JOIN cards c ON c.id = a.card_id "
                                   "JOIN board_columns bc ON bc.id = c.column_id "
                                   "WHERE bc.board_id = ? ORDER BY a.card_id, l.id");
    sql::BindAll(st, board_id);
    std::map<int64_t, std::vector<CardLabel>> labels;
    while (st.executeStep()) labels[sql::Int(st.getColumn(0))].push_back(ReadLabelAt(st, 1));
    return labels;
  });
}

Result<int64_t> SqlCardRepository::ArchiveCompleted(const Context& ctx, int64_t column_id,
                                                    Timestamp now) {
  return sql::RunStatement(ctx, db_, "archive completed cards", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE cards SET is_archived = 1, archived_at = ?, updated_at = ? "
                         "WHERE column_id = ? AND is_completed = 1 AND is_archived = 0");
    sql::BindAll(st, now, now, column_id);
    return static_cast<int64_t>(st.exec());
  });
}

Result<int64_t> SqlCardRepository::ArchiveCompletedBefore(const Context& ctx, int64_t column_id,
                                                          Timestamp cutoff, Timestamp now) {
  return sql::RunStatement(ctx, db_, "archive completed cards before", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE cards SET is_archived = 1, archived_at = ?, updated_at = ? "
                         "WHERE column_id = ? AND is_completed = 1 AND is_archived = 0 "
                         "AND completed_at IS NOT NULL AND completed_at < ?");
    sql::BindAll(st, now, now, column_id, cutoff);
    return static_cast<int64_t>(st.exec());
  });
}

Result<int64_t> SqlCardRepository::DeleteArchivedBefore(const Context& ctx, Timestamp cutoff) {
  return sql::RunStatement(ctx, db_, "delete archived cards before", [&](SQLite::Database& conn) {
    // Applies to every board and column, not just one.
    SQLite::Statement st(conn,
                         "DELETE FROM cards WHERE is_archived = 1 AND archived_at IS NOT NULL "
                         "AND archived_at < ?");
    sql::BindAll(st, cutoff);
    return static_cast<int64_t>(st.exec());
  });
}

Status SqlCardRepository::RestoreCard(const Context& ctx, int64_t id) {
  if (ctx.Done()) return FailWrap("restore card", ctx.Err());
  Status done = db_.Transaction([&](SQLite::Database& conn) -> Status {
    SQLite::Statement st(conn,
                         "UPDATE cards SET is_archived = 0, archived_at = NULL, updated_at = ? "
                         "WHERE id = ? RETURNING column_id, position");
    sql::BindAll(st, Now(), id);
    if (!st.executeStep()) return Fail(ErrNotFound);
    const int64_t column_id = sql::Int(st.getColumn(0));
    const double position = sql::Real(st.getColumn(1));
    // Steps the statement to its end so it is finished before SeparateIfCrowded runs more
    // statements on the connection.
    while (st.executeStep()) {
    }
    SeparateIfCrowded(conn, id, column_id, position);
    return {};
  });
  return WrapTx("restore card", std::move(done));
}

Result<std::vector<Card>> SqlCardRepository::ListArchivedByBoard(const Context& ctx,
                                                                 int64_t board_id) const {
  return sql::RunStatement(ctx, db_, "list archived cards by board", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn, kBoardCards + " AND c.is_archived = 1 ORDER BY c.archived_at DESC, c.id DESC");
    sql::BindAll(st, board_id);
    return ReadCards(st);
  });
}

Result<std::vector<Card>> SqlCardRepository::Filter(const Context& ctx, int64_t board_id,
                                                    const CardFilterOptions& options) const {
  // Only fixed fragments join the text; every value is a bound parameter.
  std::string text = kBoardCards + " AND c.is_archived = 0";
  // An empty list adds no clause, so no empty "IN ()" is built. A card matches if it has any one
  // of the listed labels.
  if (!options.label_ids.empty()) {
    text +=
        " AND EXISTS (SELECT 1 FROM card_label_assignments a WHERE a.card_id = c.id AND "
        "a.label_id IN (";
    for (size_t i = 0; i < options.label_ids.size(); ++i) text += i == 0 ? "?" : ", ?";
    text += "))";
  }
  if (!options.priority.empty()) text += " AND c.priority = ?";
  if (!options.card_type.empty()) text += " AND c.card_type = ?";
  // An unset has_due_date adds no filter, and neither branch adds a placeholder.
  if (options.has_due_date) {
    text += *options.has_due_date ? " AND c.due_date IS NOT NULL" : " AND c.due_date IS NULL";
  }
  // An unset overdue is treated as false.
  const bool overdue = options.overdue.value_or(false);
  if (overdue) text += " AND c.due_date IS NOT NULL AND c.due_date < ? AND c.is_completed = 0";
  text += " ORDER BY c.column_id, c.position, c.id";
  return sql::RunStatement(ctx, db_, "filter cards", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, text);
    // Binds must follow the order in which placeholders were appended. For label_ids {4, 7} and
    // priority "high", indices 1 to 4 get board_id, 4, 7 and "high".
    int index = 0;
    sql::Bind(st, ++index, board_id);
    for (int64_t label : options.label_ids) sql::Bind(st, ++index, label);
    if (!options.priority.empty()) sql::Bind(st, ++index, options.priority);
    if (!options.card_type.empty()) sql::Bind(st, ++index, options.card_type);
    // Overdue means a due_date earlier than options.today on a card that is not completed.
    if (overdue) sql::Bind(st, ++index, options.today);
    return ReadCards(st);
  });
}

}  // namespace nimbra
