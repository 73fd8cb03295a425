// The "OnexcuteSelectSql" reply: the rows of one query as JSON text.
// Stateless; the database connection's thread.
#pragma once

#include <SQLiteCpp/Database.h>

#include <string>
#include <string_view>

namespace cv {

// Runs the first statement of sql and writes every row it yields: one object
// per row, one member per column that holds an integer, a real or a text
// (blobs and nulls give none). Every "\" of the request code, the column
// names and the texts becomes "/". rows: the number of rows written. Throws
// SQLite::Exception when the statement cannot be prepared or stepped.
std::string BuildSelectReply(SQLite::Database& db, const std::string& sql, std::string_view request_code,
                             int& rows);

// The reply for a query that failed: no rows, "result" "failed".
std::string SelectFailedReply(std::string_view request_code);

// A real as "%f" writes it in the C locale whatever the process's locale;
// infinities as 1e999 and -1e999, which read back as infinity.
void AppendJsonReal(std::string& out, double value);

}  // namespace cv
