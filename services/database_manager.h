// The local register: one SQLite file, "cms_data.db" in the per-user base
// folder, run with the page's SQL. Dispatcher thread only (the instance is
// made and used there). Failures are the "failed" replies; nothing throws out.
#pragma once

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <optional>
#include <string>

#include "services/database_schema.h"

class CDatabaseManager {
 public:
  static constexpr const char* kFileName = "cms_data.db";

  // The process's manager, made on first call; null when the file cannot be
  // opened or the schema not made (the next call tries again).
  static CDatabaseManager* Instance();

  // Any thread, when the program closes: the process's register is
  // interrupted (Interrupt) and no new one is opened.
  static void InterruptForClose();

  // The base folder + "/cms_data.db", file-system bytes; empty without a base
  // folder.
  static std::string GetDbPath();

  // The settings' first-run user ("FirstUserName", "FirstUserPassword"), or
  // nothing when either is missing.
  static std::optional<cv::FirstRunUser> FirstRunUserFromSettings();

  // Opens (creating) the file and makes the missing schema. Throws
  // SQLite::Exception on failure.
  CDatabaseManager(const std::string& path, const std::optional<cv::FirstRunUser>& first_user);

  bool CreateTables(const std::optional<cv::FirstRunUser>& first_user);

  // The "OnexcuteSelectSql" reply with the rows of sql, or with "result"
  // "failed" when it cannot be prepared or stepped.
  std::string ExcuteSelectSql(const std::string& sql, const std::string& request_code);

  // Runs every statement of sql; the "excuteSql" reply with the changed-row
  // count, or "failed". A failure that leaves a transaction open which this
  // call began rolls it back.
  std::string ExcuteSql(const std::string& sql, const std::string& request_code);

  // Any thread: the statement running is interrupted and every later one
  // fails at once, so that no query holds up the dispatcher thread's end.
  void Interrupt();

  SQLite::Database& db() { return db_; }

 private:
  static int StopWhenInterrupted(void* self);

  SQLite::Database db_;
  std::atomic<bool> interrupted_{false};
};
