// The statements of the full-text index over messages that more than one migration needs.
// External-content protocol: a message's old terms go away by inserting a row whose first
// column is the table's own name with the value 'delete' and the old values.
#pragma once

#include <string_view>

namespace nimbra::migrations {

inline constexpr std::string_view kFtsInsertTrigger =
    R"(CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts(rowid, subject, body_text, from_address, from_name, to_addresses)
  VALUES (new.id, new.subject, new.body_text, new.from_address, new.from_name, new.to_addresses);
END)";

inline constexpr std::string_view kFtsDeleteTrigger =
    R"(CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, subject, body_text, from_address, from_name, to_addresses)
  VALUES ('delete', old.id, old.subject, old.body_text, old.from_address, old.from_name, old.to_addresses);
END)";

// The first form re-indexed a message on every update, flags included.
inline constexpr std::string_view kFtsUpdateTriggerAnyColumn =
    R"(CREATE TRIGGER messages_fts_update AFTER UPDATE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, subject, body_text, from_address, from_name, to_addresses)
  VALUES ('delete', old.id, old.subject, old.body_text, old.from_address, old.from_name, old.to_addresses);
  INSERT INTO messages_fts(rowid, subject, body_text, from_address, from_name, to_addresses)
  VALUES (new.id, new.subject, new.body_text, new.from_address, new.from_name, new.to_addresses);
END)";

// Flag changes and moves are the most frequent updates and leave the indexed text alone.
inline constexpr std::string_view kFtsUpdateTriggerTextColumns =
    R"(CREATE TRIGGER messages_fts_update
AFTER UPDATE OF subject, body_text, from_address, from_name, to_addresses ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, subject, body_text, from_address, from_name, to_addresses)
  VALUES ('delete', old.id, old.subject, old.body_text, old.from_address, old.from_name, old.to_addresses);
  INSERT INTO messages_fts(rowid, subject, body_text, from_address, from_name, to_addresses)
  VALUES (new.id, new.subject, new.body_text, new.from_address, new.from_name, new.to_addresses);
END)";

}  // namespace nimbra::migrations
