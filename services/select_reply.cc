#include "services/select_reply.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "base/json_escape.h"
#include "services/replace_all.h"

namespace cv {

namespace {

// Copies the text only when it holds a backslash. Replacing comes before escaping, which would
// otherwise double the backslashes and add its own.
void AppendSlashedText(std::string& out, std::string_view text) {
  if (text.find('\\') == std::string_view::npos) {
    AppendJsonEscaped(out, text);
    return;
  }
  std::string slashed(text);
  ReplaceAll(slashed, "\\", "/");
  AppendJsonEscaped(out, slashed);
}

void AppendReplyStart(std::string& out, std::string_view request_code) {
  out += R"({"cmd":"OnexcuteSelectSql","requestCode":")";
  AppendSlashedText(out, request_code);
  out += R"(",)";
}

template <typename T>
void AppendNumber(std::string& out, T value) {
  // Room for the longest 64-bit integer, "-9223372036854775808" with 20 characters. to_chars
  // writes no terminator, so the append goes by result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

sqlite3_stmt* Prepare(sqlite3* handle, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  const int result = sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr);
  if (result != SQLITE_OK) throw SQLite::Exception(handle, result);
  // SQLite reports success with a null statement for blank text or a mere comment.
  if (stmt == nullptr) throw SQLite::Exception("no statement in the text");
  return stmt;
}

}  // namespace

void AppendJsonReal(std::string& out, double value) {
  if (std::isinf(value)) {
    out += value > 0 ? "1e999" : "-1e999";
    return;
  }
  // The largest double in fixed notation has 309 digits before the point.
  char buffer[400];
  // Always six digits after the point: 1.5 gives "1.500000".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

std::string BuildSelectReply(SQLite::Database& db, const std::string& sql, std::string_view request_code,
                             int& rows) {
  // The statement is read through SQLite's own calls: a wrapper object per
  // value costs more than the rest of the reply.
  sqlite3* const handle = db.getHandle();
  // Owns the statement, so it is finalized on the throw in the row loop as well.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(Prepare(handle, sql), sqlite3_finalize);
  sqlite3_stmt* const stmt = query.get();
  const int columns = sqlite3_column_count(stmt);
  // Member openings ("name":) are the same for every row.
  std::vector<std::string> openings(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    std::string& opening = openings[static_cast<std::size_t>(i)];
    const char* name = sqlite3_column_name(stmt, i);
    opening = "\"";
    AppendSlashedText(opening, name != nullptr ? name : "");
    opening += "\":";
  }

  std::string out;
  AppendReplyStart(out, request_code);
  out += R"("result":[)";
  rows = 0;
  for (;;) {
    const int step = sqlite3_step(stmt);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) throw SQLite::Exception(handle, step);
    if (rows++ > 0) out += ',';
    out += '{';
    // Types can differ from row to row, so commas follow the members really written: 1 AS a, NULL
    // AS b, 'x\y' AS c gives {"a":1,"c":"x/y"}, and a row of nulls gives {}.
    bool first = true;
    for (int i = 0; i < columns; ++i) {
      const int type = sqlite3_column_type(stmt, i);
      if (type != SQLITE_INTEGER && type != SQLITE_FLOAT && type != SQLITE_TEXT) continue;
      if (!first) out += ',';
      first = false;
      out += openings[static_cast<std::size_t>(i)];
      if (type == SQLITE_INTEGER) {
        AppendNumber(out, static_cast<long long>(sqlite3_column_int64(stmt, i)));
      } else if (type == SQLITE_FLOAT) {
        AppendJsonReal(out, sqlite3_column_double(stmt, i));
      } else {
        // The text first, then its length, as SQLite asks.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        out += '"';
        AppendSlashedText(out, std::string_view(text != nullptr ? text : "", text != nullptr ? length : 0));
        out += '"';
      }
    }
    out += '}';
  }
  out += "]}";
  return out;
}

// For request code "7" this gives {"cmd":"OnexcuteSelectSql","requestCode":"7","result":"failed"}.
std::string SelectFailedReply(std::string_view request_code) {
  std::string out;
  AppendReplyStart(out, request_code);
  out += R"("result":"failed"})";
  return out;
}

}  // namespace cv
