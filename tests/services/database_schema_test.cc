#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "services/database_manager.h"
#include "tests/support/temp_dir.h"

namespace {

using cv::test::TempDir;

// The second value goes into the pwd column exactly as given; the schema code does not transform
// it.
const cv::FirstRunUser kUser{"admin", "stored-form"};

// "column type [NN] [=default]" for every column, as PRAGMA table_info says.
std::string Columns(SQLite::Database& db, const std::string& table) {
  SQLite::Statement info(db, "PRAGMA table_info(" + table + ")");
  std::string out;
  while (info.executeStep()) {
    if (!out.empty()) out += ", ";
    out += info.getColumn("name").getString() + " " + info.getColumn("type").getString();
    if (info.getColumn("notnull").getInt() != 0) out += " NN";
    // SQLite gives a default as its SQL source text, so an empty string shows as two quotes:
    // "remark NVarchar(50) =''". A column without a default has null here and gets no suffix.
    if (!info.getColumn("dflt_value").isNull()) out += " =" + info.getColumn("dflt_value").getString();
  }
  return out;
}

// Joins columns with "," and rows with "; ", so two rows of two columns read "1,1; 2,2". No rows
// give an empty string. Row order is that of the query, so a result with several rows needs an
// order by to be compared.
std::string Query(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement query(db, sql);
  std::string out;
  while (query.executeStep()) {
    if (!out.empty()) out += "; ";
    for (int i = 0; i < query.getColumnCount(); ++i) out += (i ? "," : "") + query.getColumn(i).getString();
  }
  return out;
}

// The name is joined into the SQL, so a condition can follow it: "t_permission where parent_id =
// 2" counts the rows of user 2. A count query returns one row, so stoi has a number to read.
int Count(SQLite::Database& db, const std::string& table) {
  return std::stoi(Query(db, "select count(*) from " + table));
}

TEST(RegisterSchema, TablesAsListed) {
  TempDir dir;
  CDatabaseManager manager(dir.File("cms_data.db"), kUser);
  const std::map<std::string, std::string> expected = {
      {"t_area", "name NVarchar(50) NN, parent_id Integer =1, map NVarchar(50), reserve2 Integer =0"},
      {"t_area_and_user", "user_id Integer, area_id Integer"},
      {"t_channel",
       "parent_id Integer NN, serial Integer, is_wall Int2 =1, name NVarchar(30), is_panorama Int2 =0, "
       "posi NVarchar(30), type Integer =0, is_cruise Int2 =0, panorama_type Integer =1"},
      {"t_device",
       "parent_id Integer NN, vaskid Varchar(35), ip Varchar(200), name NVarchar(50), port Integer, "
       "login_name NVarchar(20), pwd Varchar(200), connect_mode Int2, type Integer =0, ssid NVarchar(50), "
       "ssid_pwd NVarchar(200)"},
      {"t_group", "parent_id Integer NN, name NVarchar(50) NN, reserve1 NVarchar(50), reserve2 Integer =0"},
      {"t_group_and_channel", "group_id Integer NN, channel_id Integer NN"},
      {"t_permission",
       "parent_id Integer NN, snapshot Int2 =1, record Int2 =1, remote_download Int2 =1, patrol_setting Int2 =0, "
       "ptz_setting Int2 =1, resource_management Int2 =0, playback Int2 =1, user_param Int2 =0, "
       "live_view Int2 =1, user_log Int2 =0, electronic_map Int2 =0, device_management Int2 =0, "
       "remote_setting Int2 =0"},
      {"t_policy", "name NVarchar(20), interval Integer, screen Integer =0"},
      {"t_policy_and_channel", "parent_id Integer, channel_id Integer, screen_number Integet"},
      {"t_user",
       "name NVarchar(50) NN, remark NVarchar(50) ='', pwd Varchar(200), remember_pwd Int2 =0, "
       "auto_login Int2 =0, last_login_time Integer =0, last_exit_time Integer =0, is_first_time_login Int2 =1, "
       "reserve1 NVarchar(50), reserve2 NVarchar(50), reserve3 Integer =0"},
      {"t_user_param",
       "parent_id Integer NN, record_path NVarchar(200) ='', snapshot_path NVarchar(200) ='', "
       "video_download_path NVarchar(200) ='', userlog_path NVarchar(200) ='', timeline_scale Integer =120"},
      {"t_user_and_channel", "parent_id Integer NN, channel_id Integer NN, permission Integer =0"},
      {"t_user_log", "parent_id Integer, type Integer, time Integer, area Integer, description NVarchar(200)"},
      {"t_preset_pos",
       "preset_channel_id Integer NN, preset_name NVarchar(50) NN, preset_index Integer, x1 REAL, y1 REAL, "
       "z1 REAL, x2 REAL, y2 REAL, z2 REAL, x3 REAL, y3 REAL, z3 REAL"},
  };
  SQLite::Database& db = manager.db();
  // The loop below looks up listed tables and would not notice an extra one. The total of 14, the
  // size of the map, closes that gap.
  EXPECT_EQ(Count(db, "sqlite_master where type='table'"), 14);
  // SQLite reports the standard type names in capitals.
  for (const auto& [table, columns] : expected) EXPECT_STRCASEEQ(Columns(db, table).c_str(), columns.c_str()) << table;
  // Sorted by name, because the order in sqlite_master depends on the order of creation.
  EXPECT_EQ(Query(db, "select name from sqlite_master where type='trigger' order by name"),
            "tr_delete_area; tr_delete_channel; tr_delete_device; tr_delete_group; tr_delete_user; tr_insert_user");
}

TEST(RegisterSchema, FirstRunRows) {
  TempDir dir;
  CDatabaseManager manager(dir.File("cms_data.db"), kUser);
  SQLite::Database& db = manager.db();
  // The first area has rowid 1 and the column default 1 as its parent, so it points to itself.
  EXPECT_EQ(Query(db, "select rowid, name, parent_id from t_area"), "1,center,1");
  // Links the first user to the first area.
  EXPECT_EQ(Query(db, "select * from t_area_and_user"), "1,1");
  EXPECT_EQ(Query(db, "select rowid, name, pwd, remark, is_first_time_login from t_user"), "1,admin,stored-form,,1");
  EXPECT_EQ(Query(db, "select * from t_user_param"), "1,,,,,120");
  // The user's id followed by thirteen rights, each set to 1. The column defaults leave several at
  // 0, so the first user's row is more than what a later user gets from the insert trigger.
  EXPECT_EQ(Query(db, "select * from t_permission"), "1,1,1,1,1,1,1,1,1,1,1,1,1,1");
}

TEST(RegisterSchema, NoFirstRunUserWithoutSettings) {
  TempDir dir;
  // Capturing starts before the manager is built, because the message is written during
  // construction.
  testing::internal::CaptureStderr();
  CDatabaseManager manager(dir.File("cms_data.db"), std::nullopt);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("no user row"));
  SQLite::Database& db = manager.db();
  EXPECT_EQ(Count(db, "t_user"), 0);
  // Permission rows come with a user row, so without a user there is none. The area does not
  // depend on a user and is still created.
  EXPECT_EQ(Count(db, "t_permission"), 0);
  EXPECT_EQ(Query(db, "select name from t_area"), "center");
}

TEST(RegisterSchema, LaterStartsAddOnlyWhatIsMissing) {
  TempDir dir;
  const std::string path = dir.File("cms_data.db");
  { CDatabaseManager first(path, kUser); }
  {
    // The file already has its user, so the other name given here is ignored. The first manager
    // was closed at the end of its block, which leaves the file free for this one.
    CDatabaseManager second(path, cv::FirstRunUser{"other", "x"});
    EXPECT_EQ(Query(second.db(), "select name from t_user"), "admin");
    EXPECT_EQ(Count(second.db(), "t_area"), 1);
    // Takes away one table and one trigger, so that the next start has one of each kind to restore
    // while the rest is intact.
    second.db().exec("drop table t_policy; drop trigger tr_delete_group");
  }
  // Missing tables and triggers return without first-run rows, in one call.
  CDatabaseManager third(path, kUser);
  SQLite::Database& db = third.db();
  EXPECT_EQ(Count(db, "sqlite_master where type='table'"), 14);
  EXPECT_EQ(Count(db, "sqlite_master where type='trigger'"), 6);
  // One user and one area: restoring the schema has not inserted the first rows a second time.
  // t_policy comes back empty.
  EXPECT_EQ(Count(db, "t_user"), 1);
  EXPECT_EQ(Count(db, "t_area"), 1);
  EXPECT_EQ(Count(db, "t_policy"), 0);
}

TEST(RegisterSchema, FailureLeavesTheFileAsItWas) {
  // Another kind of object holds a table's name, so that CREATE fails: half
  // way, or at the last table.
  for (const char* blocker :
       {"create view t_policy as select 1 as x", "create table other (x); create index t_preset_pos on other (x)"}) {
    TempDir dir;
    const std::string path = dir.File("cms_data.db");
    std::string before;
    {
      SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(blocker);
      before = Query(db, "select type, name, sql from sqlite_master order by name");
    }
    EXPECT_THROW(CDatabaseManager(path, kUser), SQLite::Exception) << blocker;
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    EXPECT_EQ(Query(db, "select type, name, sql from sqlite_master order by name"), before) << blocker;
  }
}

TEST(RegisterSchema, TriggersCascade) {
  TempDir dir;
  CDatabaseManager manager(dir.File("cms_data.db"), kUser);
  SQLite::Database& db = manager.db();
  // Builds two parallel chains that share the tables: area 2, device 1 and channel 1 are to be
  // deleted, while area 1, device 2 and channel 2 must survive. Group 1 and the channel links of
  // user 1 refer to both channels, so each link table should lose exactly one of its two rows. New
  // users and areas count from 2 because the first start made number 1 of each.
  db.exec(
      "insert into t_user (name) values ('second');"       // user 2
      "insert into t_area (name) values ('east');"          // area 2
      "insert into t_area_and_user values (2, 2);"
      "insert into t_device (parent_id, name) values (2, 'nvr');"   // device 1 in area 2
      "insert into t_device (parent_id, name) values (1, 'cam');"   // device 2 in area 1
      "insert into t_channel (parent_id, name) values (1, 'ch a');" // channel 1 of device 1
      "insert into t_channel (parent_id, name) values (2, 'ch b');" // channel 2 of device 2
      "insert into t_group (parent_id, name) values (2, 'g');"      // group 1 of user 2
      "insert into t_group_and_channel values (1, 1);"
      "insert into t_group_and_channel values (1, 2);"
      "insert into t_user_and_channel (parent_id, channel_id) values (1, 1);"
      "insert into t_user_and_channel (parent_id, channel_id) values (1, 2);"
      "insert into t_preset_pos (preset_channel_id, preset_name) values (1, 'p1');"
      "insert into t_preset_pos (preset_channel_id, preset_name) values (2, 'p2');"
      "insert into t_policy_and_channel values (1, 1, 0);");
  // A new user gets its permission defaults and parameters.
  EXPECT_EQ(Query(db, "select * from t_permission where parent_id = 2"), "2,1,1,1,0,1,0,1,0,1,0,0,0,0");
  // The same insert trigger fills this row from the column defaults: four empty paths and a
  // timeline scale of 120.
  EXPECT_EQ(Query(db, "select * from t_user_param where parent_id = 2"), "2,,,,,120");

  // One delete has to run down the chain from area to device to channel, and from the channel to
  // its group, user and preset rows. The link between user 2 and the area goes too. What is left
  // belongs to channel 2 or to the first area.
  db.exec("delete from t_area where name = 'east'");
  EXPECT_EQ(Query(db, "select name from t_device"), "cam");
  EXPECT_EQ(Query(db, "select name from t_channel"), "ch b");
  EXPECT_EQ(Query(db, "select * from t_group_and_channel"), "1,2");
  EXPECT_EQ(Query(db, "select parent_id, channel_id from t_user_and_channel"), "1,2");
  EXPECT_EQ(Query(db, "select preset_name from t_preset_pos"), "p2");
  EXPECT_EQ(Query(db, "select * from t_area_and_user"), "1,1");
  EXPECT_EQ(Count(db, "t_policy_and_channel"), 1);  // nothing cleans it

  // Removes the user's group, and with it the link from that group to channel 2, although the
  // channel itself still exists.
  db.exec("delete from t_user where name = 'second'");
  EXPECT_EQ(Count(db, "t_group"), 0);
  EXPECT_EQ(Count(db, "t_group_and_channel"), 0);
  EXPECT_EQ(Count(db, "t_permission where parent_id = 2"), 0);
  EXPECT_EQ(Count(db, "t_user_param where parent_id = 2"), 0);
  // The first user's permission row is untouched, so the trigger deletes by user and does not
  // empty the table.
  EXPECT_EQ(Count(db, "t_permission"), 1);
}

}  // namespace
