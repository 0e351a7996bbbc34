/*
 * Maps the accounts table to Account values. One SELECT column list and one row reader serve every
 * query. Each public method builds and runs its statement inside a lambda passed to
 * sql::RunStatement, which checks cancellation, borrows a pooled connection and prefixes failures
 * with the operation name. ErrNotFound from ReadOne or from a zero-row UPDATE or DELETE passes
 * through RunStatement unprefixed. Unique-constraint failures from Create and Update are turned
 * into ErrAccountExists after RunStatement returns.
 */
#include "backend/repository/sql/sql_account_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/insert_columns.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// Column order here is the index order ReadAccount reads by position, so adding or moving a column
// means changing both together. Callers append a WHERE clause and/or kAccountOrder.
constexpr const char* kSelectAccount =
    "SELECT id, display_name, email_address, account_type, auth_method, username, "
    "oauth_provider, imap_host, imap_port, imap_security, pop3_host, pop3_port, pop3_security, "
    "smtp_host, smtp_port, smtp_security, hosting_panel, logo_url, is_enabled, sort_order, "
    "signature_html, signature_text, team_id, account_purpose, created_at, updated_at "
    "FROM accounts";
// id breaks ties between accounts that share a sort_order, so the order is stable: with sort_order
// 0 on ids 5 and 2, id 2 is listed before 5.
constexpr const char* kAccountOrder = " ORDER BY sort_order ASC, id ASC";

// Reads a nullable port column. SQL NULL stays nullopt, and a stored integer is narrowed from the
// 64-bit read to int.
std::optional<int> OptPort(const SQLite::Column& c) {
  auto v = sql::OptInt(c);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// Reads the current row of an already stepped statement by column index, matching kSelectAccount.
// Nullable columns use the Opt readers; the smtp fields and the other required columns use the
// plain readers.
Account ReadAccount(SQLite::Statement& st) {
  Account a;
  a.id = sql::Int(st.getColumn(0));
  a.display_name = sql::Text(st.getColumn(1));
  a.email_address = sql::Text(st.getColumn(2));
  a.account_type = sql::Text(st.getColumn(3));
  a.auth_method = sql::Text(st.getColumn(4));
  a.username = sql::Text(st.getColumn(5));
  a.oauth_provider = sql::OptText(st.getColumn(6));
  a.imap_host = sql::OptText(st.getColumn(7));
  a.imap_port = OptPort(st.getColumn(8));
  a.imap_security = sql::OptText(st.getColumn(9));
  a.pop3_host = sql::OptText(st.getColumn(10));
  a.pop3_port = OptPort(st.getColumn(11));
  a.pop3_security = sql::OptText(st.getColumn(12));
  a.smtp_host = sql::Text(st.getColumn(13));
  a.smtp_port = static_cast<int>(sql::Int(st.getColumn(14)));
  a.smtp_security = sql::Text(st.getColumn(15));
  a.hosting_panel = sql::OptText(st.getColumn(16));
  a.logo_url = sql::OptText(st.getColumn(17));
  a.is_enabled = sql::Bool(st.getColumn(18));
  a.sort_order = static_cast<int>(sql::Int(st.getColumn(19)));
  a.signature_html = sql::Text(st.getColumn(20));
  a.signature_text = sql::Text(st.getColumn(21));
  a.team_id = sql::OptText(st.getColumn(22));
  a.account_purpose = sql::Text(st.getColumn(23));
  a.created_at = sql::Time(st.getColumn(24));
  a.updated_at = sql::Time(st.getColumn(25));
  return a;
}

// Steps through every remaining row. A query that matches nothing gives an empty vector, not an
// error.
std::vector<Account> ReadAccounts(SQLite::Statement& st) {
  std::vector<Account> accounts;
  while (st.executeStep()) accounts.push_back(ReadAccount(st));
  return accounts;
}

// Reads at most the first row. No row gives ErrNotFound, which RunStatement returns without the
// operation prefix.
Result<Account> ReadOne(SQLite::Statement& st) {
  if (!st.executeStep()) return Fail(ErrNotFound);
  return ReadAccount(st);
}

}  // namespace

SqlAccountRepository::SqlAccountRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlAccountRepository::Create(const Context& ctx, Account& account) {
  // The SQL text and the bound values both come from cols, so the column list and the placeholders
  // stay in step. Required fields use Add and the rest use AddOrDefault.
  sql::InsertColumns cols;
  cols.Add("display_name", account.display_name)
      .Add("email_address", account.email_address)
      .Add("account_type", account.account_type)
      .AddOrDefault("auth_method", account.auth_method)
      .Add("username", account.username)
      .AddOrDefault("oauth_provider", account.oauth_provider)
      .AddOrDefault("imap_host", account.imap_host)
      .AddOrDefault("imap_port", account.imap_port)
      .AddOrDefault("imap_security", account.imap_security)
      .AddOrDefault("pop3_host", account.pop3_host)
      .AddOrDefault("pop3_port", account.pop3_port)
      .AddOrDefault("pop3_security", account.pop3_security)
      .Add("smtp_host", account.smtp_host)
      .Add("smtp_port", account.smtp_port)
      .Add("smtp_security", account.smtp_security)
      .AddOrDefault("hosting_panel", account.hosting_panel)
      .AddOrDefault("logo_url", account.logo_url)
      .AddOrDefault("is_enabled", account.is_enabled)
      .AddOrDefault("sort_order", account.sort_order)
      .AddOrDefault("signature_html", account.signature_html)
      .AddOrDefault("signature_text", account.signature_text)
      .AddOrDefault("team_id", account.team_id)
      .AddOrDefault("account_purpose", account.account_purpose)
      .AddOrDefault("created_at", account.created_at)
      .AddOrDefault("updated_at", account.updated_at);
  // The new rowid is read inside the lambda, on the same connection that ran the INSERT, because
  // SQLite keeps the last insert rowid per connection.
  auto id = sql::RunStatement(ctx, db_, "insert account", [&](SQLite::Database& conn) {
    SQLite::Statement insert(conn, cols.Sql("accounts"));
    cols.BindTo(insert);
    insert.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) {
    // A unique-constraint failure becomes the bare ErrAccountExists sentinel, dropping the "insert
    // account" prefix. Any other error is returned as RunStatement wrapped it.
    if (is(id.error(), ErrUniqueViolation)) return Fail(ErrAccountExists);
    return Fail(id.error());
  }
  // Only id is written back. The created_at and updated_at values in account stay as the caller
  // passed them.
  account.id = *id;
  return {};
}

Result<Account> SqlAccountRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "select account by id",
                           [&](SQLite::Database& conn) -> Result<Account> {
                             SQLite::Statement st(conn, std::string(kSelectAccount) + " WHERE id = ?");
                             sql::BindAll(st, id);
                             // An id that matches no row yields ErrNotFound, unwrapped.
                             return ReadOne(st);
                           });
}

Result<Account> SqlAccountRepository::GetByEmail(const Context& ctx,
                                                 const std::string& email) const {
  return sql::RunStatement(
      ctx, db_, "select account by email", [&](SQLite::Database& conn) -> Result<Account> {
        // An address that matches no row yields ErrNotFound. If several rows share the address,
        // only the first row SQLite returns is read.
        SQLite::Statement st(conn, std::string(kSelectAccount) + " WHERE email_address = ?");
        sql::BindAll(st, email);
        return ReadOne(st);
      });
}

Result<std::vector<Account>> SqlAccountRepository::List(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list accounts", [&](SQLite::Database& conn) {
    // Returns every account, enabled or not, sorted by sort_order and then id.
    SQLite::Statement st(conn, std::string(kSelectAccount) + kAccountOrder);
    return ReadAccounts(st);
  });
}

Result<std::vector<Account>> SqlAccountRepository::ListByPurpose(
    const Context& ctx, const std::string& purpose) const {
  return sql::RunStatement(ctx, db_, "list accounts by purpose", [&](SQLite::Database& conn) {
    // Exact string match on account_purpose, in the same order as List.
    SQLite::Statement st(conn,
                         std::string(kSelectAccount) + " WHERE account_purpose = ?" + kAccountOrder);
    sql::BindAll(st, purpose);
    return ReadAccounts(st);
  });
}

Status SqlAccountRepository::Update(const Context& ctx, const Account& account) {
  auto updated = sql::RunStatement(ctx, db_, "update account", [&](SQLite::Database& conn) -> Status {
    // Every column is overwritten from account, created_at included, so callers must pass a fully
    // loaded Account. id only selects the row.
    SQLite::Statement st(
        conn,
        "UPDATE accounts SET display_name = ?, email_address = ?, account_type = ?, "
        "auth_method = ?, username = ?, oauth_provider = ?, imap_host = ?, imap_port = ?, "
        "imap_security = ?, pop3_host = ?, pop3_port = ?, pop3_security = ?, smtp_host = ?, "
        "smtp_port = ?, smtp_security = ?, hosting_panel = ?, logo_url = ?, is_enabled = ?, "
        "sort_order = ?, signature_html = ?, signature_text = ?, team_id = ?, "
        "account_purpose = ?, created_at = ?, updated_at = ? WHERE id = ?");
    sql::BindAll(st, account.display_name, account.email_address, account.account_type,
                 account.auth_method, account.username, account.oauth_provider, account.imap_host,
                 account.imap_port, account.imap_security, account.pop3_host, account.pop3_port,
                 account.pop3_security, account.smtp_host, account.smtp_port,
                 account.smtp_security, account.hosting_panel, account.logo_url,
                 account.is_enabled, account.sort_order, account.signature_html,
                 account.signature_text, account.team_id, account.account_purpose,
                 account.created_at, account.updated_at, account.id);
    // Zero changed rows means no row has this id. ErrNotFound goes back unwrapped through
    // RunStatement.
    if (st.exec() == 0) return Fail(ErrNotFound);
    return {};
  });
  // Same mapping as Create: changing a unique column to a value already taken reports
  // ErrAccountExists. Other errors keep the "update account" prefix.
  if (!updated && is(updated.error(), ErrUniqueViolation)) return Fail(ErrAccountExists);
  return updated;
}

Status SqlAccountRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete account", [&](SQLite::Database& conn) -> Status {
    SQLite::Statement st(conn, "DELETE FROM accounts WHERE id = ?");
    sql::BindAll(st, id);
    // Deleting an id that does not exist reports ErrNotFound rather than succeeding.
    if (st.exec() == 0) return Fail(ErrNotFound);
    return {};
  });
}

Result<std::vector<Account>> SqlAccountRepository::ListPendingHostingPanel(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list pending hosting panel", [&](SQLite::Database& conn) {
    // There is no ORDER BY, so rows come in whatever order SQLite yields. An account qualifies
    // only while hosting_panel and oauth_provider are both NULL.
    SQLite::Statement st(conn, std::string(kSelectAccount) +
                                   " WHERE hosting_panel IS NULL AND oauth_provider IS NULL");
    return ReadAccounts(st);
  });
}

}  // namespace nimbra
