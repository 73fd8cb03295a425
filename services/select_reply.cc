#include "services/select_reply.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "client/json_escape.h"
#include "services/replace_all.h"

namespace cv {

namespace {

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
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void AppendJsonReal(std::string& out, double value) {
  if (std::isinf(value)) {
    out += value > 0 ? "1e999" : "-1e999";
    return;
  }
  // The largest double in fixed notation has 309 digits before the point.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

std::string BuildSelectReply(SQLite::Database& db, const std::string& sql, std::string_view request_code,
                             int& rows) {
  SQLite::Statement query(db, sql);
  const int columns = query.getColumnCount();
  // Member openings ("name":) are the same for every row.
  std::vector<std::string> openings(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    std::string& opening = openings[static_cast<std::size_t>(i)];
    opening = "\"";
    AppendSlashedText(opening, query.getColumnName(i));
    opening += "\":";
  }

  std::string out;
  AppendReplyStart(out, request_code);
  out += R"("result":[)";
  rows = 0;
  while (query.executeStep()) {
    if (rows++ > 0) out += ',';
    out += '{';
    bool first = true;
    for (int i = 0; i < columns; ++i) {
      const SQLite::Column column = query.getColumn(i);
      const int type = column.getType();
      if (type != SQLITE_INTEGER && type != SQLITE_FLOAT && type != SQLITE_TEXT) continue;
      if (!first) out += ',';
      first = false;
      out += openings[static_cast<std::size_t>(i)];
      if (type == SQLITE_INTEGER) {
        AppendNumber(out, static_cast<long long>(column.getInt64()));
      } else if (type == SQLITE_FLOAT) {
        AppendJsonReal(out, column.getDouble());
      } else {
        // The text first, then its length, as SQLite asks.
        const char* text = column.getText();
        const auto length = static_cast<std::size_t>(column.getBytes());
        out += '"';
        AppendSlashedText(out, std::string_view(text, length));
        out += '"';
      }
    }
    out += '}';
  }
  out += "]}";
  return out;
}

std::string SelectFailedReply(std::string_view request_code) {
  std::string out;
  AppendReplyStart(out, request_code);
  out += R"("result":"failed"})";
  return out;
}

}  // namespace cv
