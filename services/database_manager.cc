#include "services/database_manager.h"

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/debug_log.h"
#include "base/json_escape.h"
#include "base/port_settings.h"
#include "services/file_manager.h"
#include "services/select_reply.h"
#include "services/sql_guard.h"

namespace {

std::mutex g_instance_lock;
CDatabaseManager* g_instance = nullptr;  // guarded by g_instance_lock; never freed
bool g_closing = false;                  // guarded by g_instance_lock

// Virtual-machine steps between two looks at the interrupt flag: a statement
// that starts just after the interrupt still ends soon.
constexpr int kInterruptCheckSteps = 10000;

}  // namespace

void CDatabaseManager::InterruptForClose() {
  std::lock_guard guard(g_instance_lock);
  g_closing = true;
  if (g_instance != nullptr) g_instance->Interrupt();
}

void CDatabaseManager::Interrupt() {
  interrupted_.store(true);
  sqlite3_interrupt(db_.getHandle());
}

int CDatabaseManager::StopWhenInterrupted(void* self) {
  return static_cast<CDatabaseManager*>(self)->interrupted_.load() ? 1 : 0;
}

CDatabaseManager* CDatabaseManager::Instance() {
  std::lock_guard guard(g_instance_lock);
  if (g_closing) return nullptr;
  if (g_instance == nullptr) {
    const std::string path = GetDbPath();
    DebugLog("$$ CDatabaseManager::Instance() db PATH:%s\n", path.c_str());
    if (path.empty()) return nullptr;
    try {
      g_instance = new CDatabaseManager(path, FirstRunUserFromSettings());
    } catch (const std::exception& e) {
      DebugLog("$$ CDatabaseManager::Instance: cannot open the register: %s\n", e.what());
      return nullptr;
    }
  }
  DebugLog("$$ CDatabaseManager::Instance:%p\n", static_cast<void*>(g_instance));
  return g_instance;
}

std::string CDatabaseManager::GetDbPath() {
  // SQLite here takes the path's bytes as the file system does.
  const std::string base = CFileManager::GetInstance()->GetBaseFolder();
  // An empty base must stay empty, or the file would be looked for in the root folder.
  return base.empty() ? std::string() : base + "/" + kFileName;
}

std::optional<cv::FirstRunUser> CDatabaseManager::FirstRunUserFromSettings() {
  const cv::PortSettings& settings = cv::PortSettings::Get();
  cv::FirstRunUser user{settings.String("FirstUserName", ""), settings.String("FirstUserPassword", "")};
  // Both values are needed; with either one missing no first user is handed on.
  if (user.name.empty() || user.stored_password.empty()) return std::nullopt;
  return user;
}

CDatabaseManager::CDatabaseManager(const std::string& path, const std::optional<cv::FirstRunUser>& first_user)
    // No busy timeout: a file locked by another process fails at once.
    : db_(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
  cv::InstallAttachGuard(db_.getHandle());
  sqlite3_progress_handler(db_.getHandle(), kInterruptCheckSteps, StopWhenInterrupted, this);
  DebugLog("$$ CDatabaseManager::dbpath:%s \n", path.c_str());
  CreateTables(first_user);
}

bool CDatabaseManager::CreateTables(const std::optional<cv::FirstRunUser>& first_user) {
  cv::CreateRegisterSchema(db_, first_user);
  return true;
}

std::string CDatabaseManager::ExcuteSelectSql(const std::string& sql, const std::string& request_code) {
  // The SQL may carry passwords: only its size is logged.
  DebugLog("$$ CDatabaseManager::ExcuteSelectSql: %zu bytes, requestCode:%s \n", sql.size(), request_code.c_str());
  int rows = 0;
  std::string reply;
  try {
    if (interrupted_.load()) throw std::runtime_error("interrupted");
    reply = cv::BuildSelectReply(db_, sql, request_code, rows);
  } catch (const std::exception&) {
    DebugLog("$$ CDatabaseManager::ExcuteSelectSql failed: error %d, requestCode:%s \n",
             sqlite3_extended_errcode(db_.getHandle()), request_code.c_str());
    return cv::SelectFailedReply(request_code);
  }
  DebugLog("$$ CDatabaseManager::ExcuteSelectSql: ResultRows:%d  size:%zu \n", rows, reply.size());
  return reply;
}

std::string CDatabaseManager::ExcuteSql(const std::string& sql, const std::string& request_code) {
  DebugLog("$$ CDatabaseManager::ExcuteSql: %zu bytes, requestCode:%s \n", sql.size(), request_code.c_str());
  sqlite3* const handle = db_.getHandle();
  const bool was_autocommit = sqlite3_get_autocommit(handle) != 0;
  const char* result = "success";
  int rows = 0;
  try {
    if (interrupted_.load()) throw std::runtime_error("interrupted");
    db_.exec(sql);
    rows = db_.getChanges();
  } catch (const std::exception&) {
    result = "failed";
    DebugLog("$$ CDatabaseManager::ExcuteSql failed: error %d \n", sqlite3_extended_errcode(handle));
    // A transaction that this text opened before failing is not left behind;
    // one the page opened in an earlier call is its own.
    if (was_autocommit && sqlite3_get_autocommit(handle) == 0) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  std::string reply = R"({"cmd":"excuteSql","requestCode":")";
  cv::AppendJsonEscaped(reply, request_code);
  reply += R"(","result":")";
  reply += result;
  reply += R"(","rows":)" + std::to_string(rows) + "}";
  DebugLog("$$ CDatabaseManager::ExcuteSql: result:%s rows:%d \n", result, rows);
  return reply;
}
