#include "services/database_schema.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "base/debug_log.h"

namespace cv {

namespace {

// No table names a primary key, so rows are known by SQLite's implicit rowid, and columns such as
// parent_id, user_id and channel_id hold the rowid of a row in another table. An existing table is
// skipped by name and not altered: a column changed here reaches new files only.
constexpr SchemaObject kTables[] = {
    {"t_area",
     "Create Table t_area (name NVarchar(50) Not Null, parent_id Integer Default 1, map NVarchar(50), "
     "reserve2 Integer Default 0)"},
    {"t_area_and_user", "Create Table t_area_and_user (user_id Integer, area_id Integer)"},
    {"t_channel",
     "Create Table t_channel (parent_id Integer Not Null, serial Integer, is_wall Int2 default 1, "
     "name NVarchar(30), is_panorama Int2 default 0, posi NVarchar(30), type Integer Default 0, "
     "is_cruise Int2 default 0, panorama_type Integer Default 1)"},
    {"t_device",
     "Create Table t_device (parent_id Integer Not Null, vaskid Varchar(35), ip Varchar(200), name NVarchar(50), "
     "port Integer, login_name NVarchar(20), pwd Varchar(200), connect_mode Int2, type Integer Default 0, "
     "ssid NVarchar(50), ssid_pwd NVarchar(200))"},
    {"t_group",
     "Create Table t_group (parent_id Integer Not Null, name NVarchar(50) not Null, reserve1 NVarchar(50), "
     "reserve2 Integer Default 0)"},
    {"t_group_and_channel", "Create Table t_group_and_channel (group_id Integer Not Null, channel_id Integer Not Null)"},
    {"t_permission",
     "Create Table t_permission (parent_id Integer Not Null, snapshot Int2 default 1, record Int2 default 1, "
     "remote_download Int2 default 1, patrol_setting Int2 default 0, ptz_setting Int2 default 1, "
     "resource_management Int2 default 0, playback Int2 default 1, user_param Int2 default 0, "
     "live_view Int2 default 1, user_log Int2 default 0, electronic_map Int2 default 0, "
     "device_management Int2 default 0, remote_setting Int2 default 0)"},
    {"t_policy", "Create Table t_policy (name NVarchar(20), interval Integer, screen Integer default 0)"},
    {"t_policy_and_channel",
     "Create Table t_policy_and_channel (parent_id Integer, channel_id Integer, screen_number Integet)"},
    {"t_user",
     "Create Table t_user (name NVarchar(50) Not Null, remark NVarchar(50) Default '', pwd Varchar(200), "
     "remember_pwd Int2 Default 0, auto_login Int2 Default 0, last_login_time Integer Default 0, "
     "last_exit_time Integer Default 0, is_first_time_login Int2 Default 1, reserve1 NVarchar(50), "
     "reserve2 NVarchar(50), reserve3 Integer Default 0)"},
    {"t_user_param",
     "Create Table t_user_param (parent_id Integer Not Null, record_path NVarchar(200) Default '', "
     "snapshot_path NVarchar(200) Default '', video_download_path NVarchar(200) Default '', "
     "userlog_path NVarchar(200) Default '', timeline_scale Integer Default 120)"},
    {"t_user_and_channel",
     "Create Table t_user_and_channel (parent_id Integer Not Null, channel_id Integer Not Null, "
     "permission Integer Default 0)"},
    {"t_user_log",
     "Create Table t_user_log (parent_id Integer, type Integer, time Integer, area Integer, "
     "description NVarchar(200))"},
    {"t_preset_pos",
     "Create Table t_preset_pos (preset_channel_id Integer Not Null, preset_name NVarchar(50) NOT NULL, "
     "preset_index Integer, x1 REAL, y1 REAL, z1 REAL, x2 REAL, y2 REAL, z2 REAL, x3 REAL, y3 REAL, z3 REAL)"},
};

// Deletes cascade from trigger to trigger: removing an area deletes its devices, which fires
// tr_delete_device for their channels, which fires tr_delete_channel for the group, user and
// preset rows of each channel. Removing one link of this chain leaves rows pointing at a rowid
// that SQLite may hand out again.
constexpr SchemaObject kTriggers[] = {
    {"tr_delete_area",
     "Create Trigger tr_delete_area Before Delete On t_area For Each Row Begin "
     "delete from t_device where parent_id = old.rowid; "
     "delete from t_area_and_user where area_id = old.rowid; End"},
    {"tr_delete_channel",
     "Create Trigger tr_delete_channel Before Delete On t_channel For Each Row Begin "
     "delete from t_group_and_channel where channel_id = old.rowid; "
     "delete from t_user_and_channel where channel_id = old.rowid; "
     "delete from t_preset_pos where preset_channel_id = old.rowid; End"},
    {"tr_delete_device",
     "Create Trigger tr_delete_device Before Delete On t_device For Each Row Begin "
     "delete from t_channel where parent_id = old.rowid; End"},
    {"tr_delete_group",
     "Create Trigger tr_delete_group Before Delete On t_group For Each Row Begin "
     "delete from t_group_and_channel where group_id = old.rowid; End"},
    {"tr_delete_user",
     "Create Trigger tr_delete_user Before Delete On t_user For Each Row Begin "
     "delete from t_permission where parent_id = old.rowid; "
     "delete from t_area_and_user where user_id = old.rowid; "
     "delete from t_user_param where parent_id = old.rowid; "
     "delete from t_group where parent_id = old.rowid; "
     "delete from t_user_and_channel where parent_id = old.rowid; End"},
    {"tr_insert_user",
     "Create Trigger tr_insert_user After insert On t_user For Each Row Begin "
     "insert into t_permission (parent_id) values (new.rowid); "
     "insert into t_user_param (parent_id) values (new.rowid); End"},
};

// The comparison with sqlite_master is case-sensitive, so the name in a SchemaObject must be
// spelled exactly as in its CREATE text. Otherwise the object looks absent on the next start and
// creating it again throws. count(*) yields one row even without a match, with the value 0.
bool Exists(SQLite::Database& db, const char* type, const char* name) {
  SQLite::Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type=? AND name=?");
  query.bind(1, type);
  query.bind(2, name);
  return query.executeStep() && query.getColumn(0).getInt() == 1;
}

// Counts on empty tables, where SQLite gives the first row rowid 1: 'center' becomes area 1, and
// the pair (1, 1) links user 1 to it. The link is written before any user row exists, which works
// because no foreign key checks it.
void InsertFirstRunRows(SQLite::Database& db, const std::optional<FirstRunUser>& user) {
  db.exec("Insert Into t_area (name) values ('center')");
  db.exec("Insert Into t_area_and_user values (1, 1)");
  if (!user) {
    DebugLog("$$ CreateTables: no first-run user in the settings, no user row written\n");
    return;
  }
  SQLite::Statement insert(db, "Insert Into t_user (name, pwd) values (?, ?)");
  insert.bind(1, user->name);
  insert.bind(2, user->stored_password);
  insert.exec();
  // Inserting the user has already fired tr_insert_user, which made the permission row with
  // parent_id 1 and the column defaults. This update raises the flags that default to 0, such as
  // patrol_setting and user_log; without the trigger it would match no row.
  db.exec(
      "Update t_permission set parent_id = 1, snapshot = 1, record = 1, remote_download = 1, patrol_setting = 1, "
      "ptz_setting = 1, resource_management = 1, playback = 1, user_param = 1, live_view = 1, user_log = 1, "
      "electronic_map = 1, device_management = 1, remote_setting = 1 where parent_id = 1");
}

}  // namespace

std::span<const SchemaObject> RegisterTables() { return kTables; }
std::span<const SchemaObject> RegisterTriggers() { return kTriggers; }

void CreateRegisterSchema(SQLite::Database& db, const std::optional<FirstRunUser>& user) {
  // Rolls back in its destructor unless commit was reached, so an exception from any statement
  // below also undoes the tables already created.
  SQLite::Transaction transaction(db);
  int created = 0;
  for (const SchemaObject& table : kTables) {
    if (Exists(db, "table", table.name)) continue;
    db.exec(table.create);
    ++created;
  }
  for (const SchemaObject& trigger : kTriggers) {
    if (!Exists(db, "trigger", trigger.name)) db.exec(trigger.create);
  }
  // Triggers are not counted. With 14 tables created the starting rows are written; with 13
  // present and 1 created they are not, so a register already in use gets no second area or user.
  if (created == static_cast<int>(std::size(kTables))) InsertFirstRunRows(db, user);
  transaction.commit();
}

}  // namespace cv
