#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "base/json_file.h"
#include "services/database_manager.h"
#include "services/file_manager.h"
#include "services/select_reply.h"
#include "tests/services/fakes.h"
#include "tests/support/temp_dir.h"

namespace {

using cv::test::TempDir;
using testing::HasSubstr;
using testing::Not;

std::string Select(CDatabaseManager& db, const std::string& sql, const std::string& code = "c1") {
  return db.ExcuteSelectSql(sql, code);
}

// Builds the expected reply around rows that are already JSON. The code is inserted as it stands,
// so a test with special characters has to pass it in escaped form. Empty rows give "result":[].
std::string Rows(const std::string& rows, const std::string& code = "c1") {
  return R"({"cmd":"OnexcuteSelectSql","requestCode":")" + code + R"(","result":[)" + rows + "]}";
}

class DatabaseReply : public testing::Test {
 protected:
  TempDir dir;
  // Declared after dir because members are destroyed in reverse order: the database is closed
  // before its folder is removed.
  CDatabaseManager db{dir.File("cms_data.db"), std::nullopt};
};

TEST_F(DatabaseReply, ValuesAsJson) {
  struct Case {
    const char* sql;
    std::string expected;
  };
  // The table fixes the conversion rules. Reals have six decimals, so 1e-7 becomes 0.000000. Null
  // and blob columns are left out, which can leave an empty object. Backslashes turn into slashes,
  // in column names too. Control characters are escaped, and the invalid byte FF becomes U+FFFD,
  // the bytes EF BF BD.
  const Case cases[] = {
      {"select 1 as a, -1 as b, 9223372036854775807 as c, -9223372036854775808 as d",
       Rows(R"({"a":1,"b":-1,"c":9223372036854775807,"d":-9223372036854775808})")},
      {"select 0.5 as r, -2.25 as s, 1e20 as t, 1e-7 as u", Rows(R"({"r":0.500000,"s":-2.250000,)"
                                                                 R"("t":100000000000000000000.000000,"u":0.000000})")},
      {"select 9e999 as p, -9e999 as n", Rows(R"({"p":1e999,"n":-1e999})")},
      {R"(select 'say "hi"' as q, 'C:\rec\a.mp4' as p, 'a' || char(10) || char(9) || char(1) as c)",
       Rows(R"({"q":"say \"hi\"","p":"C:/rec/a.mp4","c":"a\n\t\u0001"})")},
      {"select 'a' || char(0) || 'b' as z", Rows(R"({"z":"a\u0000b"})")},
      {"select cast(x'41ff42' as text) as bad", Rows(R"({"bad":"A)" "\xEF\xBF\xBD" R"(B"})")},
      {"select null as n, x'0102' as b, 3 as k", Rows(R"({"k":3})")},
      {"select null as n", Rows("{}")},
      {"select 1 as a where 0", Rows("")},
      {R"(select 1 as "we""ird\name")", Rows(R"({"we\"ird/name":1})")},
      {"select value as v from (select 1 as value union all select 'one' union all select 2.5)",
       Rows(R"({"v":1},{"v":"one"},{"v":2.500000})")},
  };
  for (const Case& c : cases) EXPECT_EQ(Select(db, c.sql), c.expected) << c.sql;
  // The request code follows the same text rules: in req\"1 the backslash becomes a slash and the
  // quote is escaped, giving req/\"1.
  EXPECT_EQ(Select(db, "select 1 as a", R"(req\"1)"), Rows(R"({"a":1})", R"(req/\"1)"));
}

TEST_F(DatabaseReply, InfinitiesReadBackAsInfinity) {
  // The page's JSON.parse, like strtod, reads an out-of-range literal as infinity.
  std::string out;
  // JSON has no word for infinity. The literal 1e999 lies beyond the largest double, about
  // 1.8e308, and keeps its sign.
  for (double value : {INFINITY, -INFINITY}) {
    out.clear();
    cv::AppendJsonReal(out, value);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), value) << out;
  }
}

TEST_F(DatabaseReply, RealsIgnoreTheUsersLocale) {
  // A locale with a decimal comma, built for the test from the system's sources.
  TempDir locales;
  const std::string build = "localedef -i de_DE -f ISO-8859-1 " + locales.File("de_DE.ISO-8859-1") + " 2>/dev/null";
  // localedef can return an error status for mere warnings and still write the locale, so the test
  // is skipped only when the result is missing as well.
  if (std::system(build.c_str()) != 0 && !std::filesystem::exists(locales.File("de_DE.ISO-8859-1"))) {
    GTEST_SKIP() << "no locale sources to build a decimal-comma locale";
  }
  // Has to be set before setlocale, which looks for the new locale in this folder.
  ScopedEnv path("LOCPATH", locales.path().c_str());
  ASSERT_NE(setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
  char printed[16];
  // Proves that the decimal comma is really in force; without it the check of the reply would show
  // nothing.
  std::snprintf(printed, sizeof printed, "%f", 0.5);
  EXPECT_STREQ(printed, "0,500000");
  EXPECT_EQ(Select(db, "select 0.5 as r"), Rows(R"({"r":0.500000})"));
  // The locale belongs to the whole process, so later tests need it put back.
  setlocale(LC_ALL, "C");
}

TEST_F(DatabaseReply, ExcuteSqlCountsChanges) {
  // The count is that of the last statement and not a sum: two inserts of one row each answer 1,
  // while the single update below touches both rows and answers 2.
  EXPECT_EQ(db.ExcuteSql("insert into t_policy (name) values ('a'); insert into t_policy (name) values ('b')", "k"),
            R"({"cmd":"excuteSql","requestCode":"k","result":"success","rows":1})");
  EXPECT_EQ(db.ExcuteSql("update t_policy set screen = 2", R"(q"1)"),
            R"({"cmd":"excuteSql","requestCode":"q\"1","result":"success","rows":2})");
  // A statement that changes nothing repeats the last count SQLite keeps.
  EXPECT_EQ(db.ExcuteSql("create table t_extra (a)", "k"),
            R"({"cmd":"excuteSql","requestCode":"k","result":"success","rows":2})");
}

// A failed select has no row count, a failed execution has rows 0. The abs() case fails in its
// second row: the absolute value of the smallest 64-bit integer does not fit into 64 bits, and the
// row already produced for 1 must not appear.
TEST_F(DatabaseReply, FailuresAnswerFailedAndTheConnectionGoesOn) {
  const std::string failed_select = R"({"cmd":"OnexcuteSelectSql","requestCode":"c1","result":"failed"})";
  const std::string failed_exec = R"({"cmd":"excuteSql","requestCode":"c1","result":"failed","rows":0})";
  EXPECT_EQ(Select(db, "selec nothing"), failed_select);
  EXPECT_EQ(Select(db, "select * from t_missing"), failed_select);
  // A step that fails after rows were written drops them.
  EXPECT_EQ(Select(db, "select abs(v) as a from (select 1 as v union all select -9223372036854775808)"),
            failed_select);
  EXPECT_EQ(db.ExcuteSql("insert into nowhere values (1)", "c1"), failed_exec);
  EXPECT_EQ(db.ExcuteSql("insert into t_area (parent_id) values (1)", "c1"), failed_exec);  // name is Not Null
  // The one row is the area made with the schema, so the failed insert left nothing behind and the
  // connection still answers.
  EXPECT_EQ(Select(db, "select count(*) as n from t_area"), Rows(R"({"n":1})"));
}

TEST_F(DatabaseReply, OtherDatabaseFilesAreRefused) {
  const std::string other = dir.File("other.db");
  const std::string failed_exec = R"({"cmd":"excuteSql","requestCode":"c1","result":"failed","rows":0})";
  EXPECT_EQ(db.ExcuteSql("attach database '" + other + "' as o", "c1"), failed_exec);
  // This would write a copy of the whole database to a new file, so it is refused like attach; the
  // last check confirms that no file appeared.
  EXPECT_EQ(db.ExcuteSql("vacuum into '" + other + "'", "c1"), failed_exec);
  EXPECT_EQ(db.ExcuteSql("detach database main", "c1"), failed_exec);
  EXPECT_EQ(Select(db, "select 1 as a from (select 1) where 1 in (select 1)"), Rows(R"({"a":1})"));
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(DatabaseReply, FailedTextDoesNotLeaveItsTransactionOpen) {
  // The text opens a transaction itself and then fails in its third statement. The transaction
  // must be rolled back with it, or later calls would run inside it unnoticed.
  EXPECT_THAT(db.ExcuteSql("begin; insert into t_policy (name) values ('a'); insert into nowhere values (1)", "c1"),
              HasSubstr(R"("result":"failed")"));
  // SQLite reports nonzero here when no transaction is open.
  EXPECT_TRUE(sqlite3_get_autocommit(db.db().getHandle()));
  EXPECT_EQ(Select(db, "select count(*) as n from t_policy"), Rows(R"({"n":0})"));

  // A transaction that the page opened on purpose stays open across a failure.
  EXPECT_THAT(db.ExcuteSql("begin; insert into t_policy (name) values ('b')", "c1"), HasSubstr("success"));
  // This text did not open the transaction, so its failure undoes just its own statement; the row
  // 'b' survives and can be committed.
  EXPECT_THAT(db.ExcuteSql("insert into nowhere values (1)", "c1"), HasSubstr("failed"));
  EXPECT_FALSE(sqlite3_get_autocommit(db.db().getHandle()));
  EXPECT_THAT(db.ExcuteSql("commit", "c1"), HasSubstr("success"));
  EXPECT_EQ(Select(db, "select name from t_policy"), Rows(R"({"name":"b"})"));
}

TEST_F(DatabaseReply, LockedFileFailsAtOnce) {
  SQLite::Database other(dir.File("cms_data.db"), SQLite::OPEN_READWRITE);
  // A second connection takes the exclusive lock, which keeps out readers as well as writers. Even
  // opening a manager fails then, and by an exception, since a constructor has no reply to give.
  other.exec("begin exclusive");
  EXPECT_THAT(Select(db, "select * from t_area"), HasSubstr(R"("result":"failed")"));
  EXPECT_THAT(db.ExcuteSql("insert into t_policy (name) values ('a')", "c1"), HasSubstr(R"("result":"failed")"));
  EXPECT_THROW(CDatabaseManager(dir.File("cms_data.db"), std::nullopt), SQLite::Exception);
  other.exec("rollback");
  EXPECT_EQ(Select(db, "select count(*) as n from t_area"), Rows(R"({"n":1})"));
}

TEST_F(DatabaseReply, LogsNeitherSqlNorRows) {
  testing::internal::CaptureStderr();
  Select(db, "select 'secret-in-sql' as v, 'row-text' as w");
  db.ExcuteSql("update t_user set pwd = 'secret-pwd'", "c1");
  db.ExcuteSql("select 'secret-in-bad-sql' frm", "c1");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, Not(HasSubstr("secret")));
  EXPECT_THAT(log, Not(HasSubstr("row-text")));
  // Shows that the select did log something, so the checks above are not passing on an empty log.
  EXPECT_THAT(log, HasSubstr("ResultRows:1"));
}

TEST(DatabaseInstance, UnusableBaseFolderThenRecovered) {
  // The folder's name comes from whatever configuration the process read
  // first; the data folder it lies in is the test's own.
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
  const std::string base = CFileManager::GetInstance()->GetBaseFolder();
  ASSERT_EQ(base.rfind(data.path() + "/", 0), 0u) << base;
  const std::string folder = base.substr(data.path().size() + 1);
  data.Write(folder, "a file where the folder should be");
  EXPECT_EQ(CDatabaseManager::Instance(), nullptr);
  EXPECT_EQ(CDatabaseManager::Instance(), nullptr);
  std::filesystem::remove(base);
  std::filesystem::create_directory(base);
  CDatabaseManager* const manager = CDatabaseManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(CDatabaseManager::Instance(), manager);
  EXPECT_TRUE(std::filesystem::exists(base + "/cms_data.db"));
  EXPECT_EQ(manager->ExcuteSelectSql("select name from t_area", "x"),
            R"({"cmd":"OnexcuteSelectSql","requestCode":"x","result":[{"name":"center"}]})");
}

TEST_F(DatabaseReply, InterruptEndsTheRunningQueryAndFailsEveryLaterOne) {
  // started() tells the test that the query runs.
  std::promise<void> started;
  sqlite3_create_function(
      db.db().getHandle(), "started", 0, SQLITE_UTF8, &started,
      [](sqlite3_context* context, int, sqlite3_value**) {
        static_cast<std::promise<void>*>(sqlite3_user_data(context))->set_value();
        sqlite3_result_int(context, 1);
      },
      nullptr, nullptr);
  std::string reply;
  // Minutes of work unless interrupted.
  std::thread query([&] {
    reply = Select(db, "WITH RECURSIVE c(x) AS (SELECT started() UNION ALL SELECT x + 1 FROM c WHERE x < 3000000000) "
                       "SELECT count(*) FROM c");
  });
  started.get_future().wait();
  db.Interrupt();
  query.join();
  EXPECT_EQ(reply, cv::SelectFailedReply("c1"));
  EXPECT_EQ(Select(db, "SELECT 1"), cv::SelectFailedReply("c1"));
  EXPECT_THAT(db.ExcuteSql("CREATE TABLE t (a)", "c2"), HasSubstr(R"("result":"failed")"));
}

}  // namespace
