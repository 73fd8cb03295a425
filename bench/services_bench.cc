// Local services throughput: register query replies beside the sqlite3 tool's
// JSON output and a bare step-and-read loop over the same file, and a folder
// listing beside find. Run: build/bin/services_bench [rows]
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "services/database_manager.h"
#include "services/file_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

// The timed lambdas fill in rows and bytes and leave seconds at 0, because Best writes the
// measured time over it.
struct Figure {
  double seconds;
  std::uint64_t rows;
  std::uint64_t bytes;
};

// Best of three, the cache being warm after the first.
Figure Best(const std::function<Figure()>& run) {
  // The starting time is larger than a real run can take, so the first run replaces it and the
  // returned rows and bytes come from an actual run.
  Figure best{1e300, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point start = Clock::now();
    Figure f = run();
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (f.seconds < best.seconds) best = f;
  }
  return best;
}

// Dividing by the double seconds turns the integer counts into rates: 1000000 rows in 0.5 s print
// as 2000000 rows/s. A megabyte here is 1e6 bytes, not 2^20.
void Print(const char* what, const Figure& f) {
  std::printf("  %-34s %9.3f s %12.0f rows/s %9.1f MB/s\n", what, f.seconds, f.rows / f.seconds,
              f.bytes / f.seconds / 1e6);
}

// Bytes of a command's standard output, read to the end.
std::uint64_t OutputBytes(const std::string& command) {
  // The command goes through the shell, so callers must quote paths and SQL themselves.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::uint64_t total = 0;
  char buffer[1 << 16];
  // Draining the pipe keeps the command from blocking on a full one, and pclose then waits for it
  // to exit. The time Best takes therefore covers the whole life of the process, start-up
  // included.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) total += n;
  pclose(pipe);
  return total;
}

// Adds to the caller's byte count without clearing it, so the caller starts it at 0. Only text
// lengths are counted, which makes the MB/s of this loop a different measure from the JSON rows.
std::uint64_t StepAndRead(SQLite::Database& db, const std::string& sql, std::uint64_t& bytes) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.getHandle(), sql.c_str(), -1, &stmt, nullptr);
  std::uint64_t rows = 0;
  // Being volatile, the sum has to be written on each addition, so the compiler cannot drop the
  // values that were read.
  volatile std::int64_t sink = 0;
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: sink = sink + sqlite3_column_int64(stmt, i); break;
        case SQLITE_FLOAT: sink = sink + static_cast<std::int64_t>(sqlite3_column_double(stmt, i)); break;
        case SQLITE_TEXT:
          // The text is fetched before its length is asked for, so the byte count refers to the
          // UTF-8 form of the value.
          sqlite3_column_text(stmt, i);
          bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, i));
          break;
        default: break;
      }
    }
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Both tables are filled in one transaction; without it each insert would be a commit of its own.
// An exception before commit rolls everything back when the transaction object is destroyed.
void Fill(SQLite::Database& db, long log_rows, long preset_rows) {
  SQLite::Transaction transaction(db);
  SQLite::Statement log(db, "insert into t_user_log values (?, ?, ?, ?, ?)");
  for (long i = 0; i < log_rows; ++i) {
    log.bind(1, static_cast<std::int64_t>(i % 7 + 1));
    log.bind(2, static_cast<std::int64_t>(i % 12));
    log.bind(3, static_cast<std::int64_t>(1700000000 + i));
    log.bind(4, static_cast<std::int64_t>(i % 40));
    log.bind(5, "user " + std::to_string(i % 7 + 1) + " opened channel " + std::to_string(i % 64) + " of device");
    log.exec();
    // A statement that has been stepped must be reset before new values can be bound to it.
    log.reset();
  }
  SQLite::Statement preset(db, "insert into t_preset_pos values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (long i = 0; i < preset_rows; ++i) {
    preset.bind(1, static_cast<std::int64_t>(i % 500 + 1));
    preset.bind(2, "preset " + std::to_string(i));
    preset.bind(3, static_cast<std::int64_t>(i % 256));
    // Fills parameters 4 to 12. For i = 3 they get 0.375, 1.375 and so on up to 8.375.
    for (int k = 0; k < 9; ++k) preset.bind(4 + k, (i % 1000) * 0.125 + k);
    preset.exec();
    preset.reset();
  }
  transaction.commit();
}

void CompareQuery(CDatabaseManager& manager, const std::string& path, const char* title, const std::string& sql) {
  std::printf("%s: %s\n", title, sql.c_str());
  const Figure ours = Best([&] {
    std::string reply = manager.ExcuteSelectSql(sql, "bench");
    // Counts rows by their opening braces, less one for the enclosing object: three braces mean
    // two rows. This holds because the text Fill writes contains no brace.
    const std::size_t rows = static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '{')) - 1;
    return Figure{0, rows, reply.size()};
  });
  const Figure tool = Best([&] {
    // The tool's output is only measured, not parsed, so its row count is taken from our run. The
    // SQL stands inside single quotes in the shell and must not contain one.
    return Figure{0, ours.rows, OutputBytes("sqlite3 -json '" + path + "' '" + sql + "'")};
  });
  const Figure floor = Best([&] {
    std::uint64_t bytes = 0;
    const std::uint64_t rows = StepAndRead(manager.db(), sql, bytes);
    return Figure{0, rows, bytes};
  });
  Print("ExcuteSelectSql (reply JSON)", ours);
  Print("sqlite3 -json (peer)", tool);
  Print("step-and-read loop (floor)", floor);
  // Above 1 in the first ratio means we beat the tool; above 1 in the second means we are slower
  // than the bare loop.
  std::printf("  rows/s against the tool: %.2fx; time against the floor: %.2fx\n\n", tool.seconds / ours.seconds,
              ours.seconds / floor.seconds);
}

void CompareListing(const std::string& folder, int files) {
  std::printf("listing %d files\n", files);
  const CFileManager manager("bench");
  const Figure ours = Best([&] {
    const std::string text = manager.GetFileList(folder, "", 0, 0xFFFFFFFFu);
    return Figure{0, static_cast<std::uint64_t>(files), text.size()};
  });
  const Figure find = Best([&] {
    return Figure{0, static_cast<std::uint64_t>(files),
                  OutputBytes("find '" + folder + "' -maxdepth 1 -type f -printf '%f %s\\n'")};
  });
  Print("GetFileList (event text)", ours);
  Print("find -maxdepth 1 -printf (peer)", find);
  std::printf("  files/s against find: %.2fx\n", find.seconds / ours.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const long log_rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long preset_rows = log_rows / 5;
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/cv-services-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string path = dir + "/cms_data.db";
  {
    // Fill only inserts, so the tables must exist once this constructor returns. The block ends
    // the manager's life before the folder is removed.
    CDatabaseManager manager(path, std::nullopt);
    Fill(manager.db(), log_rows, preset_rows);
    CompareQuery(manager, path, "user log", "select * from t_user_log");
    CompareQuery(manager, path, "preset positions", "select * from t_preset_pos");
  }
  const std::string folder = dir + "/files";
  std::filesystem::create_directory(folder);
  const int files = 10000;
  for (int i = 0; i < files; ++i) {
    // The temporary stream closes at the end of the statement, so the file is complete and no
    // descriptors pile up over 10000 files.
    std::ofstream(folder + "/cam_20240131_" + std::to_string(100000 + i) + "_0_1_x.mp4") << "x";
  }
  CompareListing(folder, files);
  std::filesystem::remove_all(dir);
  return 0;
}
