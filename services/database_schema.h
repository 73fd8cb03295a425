// The register's schema: 14 tables, 6 triggers and the first-run rows.
// Stateless; any thread.
#pragma once

#include <SQLiteCpp/Database.h>

#include <optional>
#include <span>
#include <string>

namespace cv {

struct SchemaObject {
  const char* name;
  const char* create;  // the CREATE statement
};

// In creation order.
std::span<const SchemaObject> RegisterTables();
std::span<const SchemaObject> RegisterTriggers();

struct FirstRunUser {
  std::string name;
  std::string stored_password;  // as the page keeps it in t_user.pwd
};

// In one transaction: creates every missing table and trigger (found by
// name), and the first-run rows when none of the tables existed; the user row
// only when a user is given. Throws SQLite::Exception, leaving the file as it
// was.
void CreateRegisterSchema(SQLite::Database& db, const std::optional<FirstRunUser>& user);

}  // namespace cv
