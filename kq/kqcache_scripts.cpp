// The store's file format as SQL texts: the create script of schema
// "1.0.3", the indexes built once the rows are in, the statistics, and the
// conversion steps from the older versions.
#include "kq/kqcache.h"

namespace vexo::sam::kqscript {

#define KQ_VERSION_ROW "insert or replace into vorantis_sam_db_data(key, value) VALUES ('schema_version','1.0.3');"

const char* const kVersionRow = KQ_VERSION_ROW;

// Ten tables in this order (the loader's inserts name no columns, so the
// column order is part of the format), the version row, then the indexes
// the loader needs while it writes.
const char* const kCreate =
    "CREATE TABLE [assignment] ([id] INTEGER PRIMARY KEY NOT NULL,[role] INTEGER NOT NULL,"
    "[principal_type] VARCHAR(1) NOT NULL,[principal] text NOT NULL,[start] integer NULL,"
    "[end] integer NULL,[computer_role] text NULL);\n"
    "CREATE TABLE [command] ([id] INTEGER NOT NULL PRIMARY KEY,[name] text not null,[description] text,"
    "[cmd] text,[form] integer,[elevo_runas] text,[flags] int,[priority] int,[umask] int,[keep_env] text,"
    "[del_env] text,[add_env] text,[path] text,[operation] int,[elevsh_runas] text,[dn] text not null,"
    "[serole] text,[setype] text,[digest] text);\n"
    "CREATE TABLE [pam] ([id] INTEGER NOT NULL PRIMARY KEY,[name] text NULL,[description] text null,"
    "[application] text not null,[operation] int not null,[dn] text not null);\n"
    "CREATE TABLE [role] ([id] INTEGER PRIMARY KEY NOT NULL,[name] text NOT NULL,[timebox] blob,"
    "[sysrights] INTEGER NULL,[rsh] text null,[description] text null,[dn] not null,"
    "[allowlocaluser] INTEGER NULL,[visible] INTEGER NOT NULL);\n"
    "CREATE TABLE [role_pam] ([role] integer not null,[pam] integer not null);\n"
    "CREATE TABLE [role_cmd] ([role] integer not null,[cmd] integer not null);\n"
    "CREATE TABLE [member] ([user] not null,[group] not null);\n"
    "create table user_info ([user] not null,uid integer not null,gid integer not null);\n"
    "CREATE TABLE [vorantis_sam_stat1] ([id] INTEGER PRIMARY KEY NOT NULL,[key] text NOT NULL,"
    "[value] INTEGER NOT NULL);\n"
    "create table [vorantis_sam_db_data] ([key] text NOT NULL,[value] text NULL);\n"
    KQ_VERSION_ROW "\n"
    "create index idx0 on role(dn asc);\n"
    "create unique index idx10 on member([user], [group]);\n"
    "create unique index idx11 on user_info(uid asc);\n";

const char* const kIndexes =
    "create index idx1 on assignment(role asc);\n"
    "create index idx2 on role_pam(role asc);\n"
    "create index idx3 on role_pam(pam asc);\n"
    "create index idx4 on role_cmd(role asc);\n"
    "create index idx5 on role_cmd(cmd asc);\n"
    "create index idx6 on assignment(principal_type asc);\n"
    "create index idx7 on assignment(principal asc);\n"
    "create index idx8 on assignment(start asc);\n"
    "create index idx9 on assignment(end asc);\n";

#define KQ_STAT_ADGROUP                                                                                       \
    "insert or replace into vorantis_sam_stat1(key, value) select 'adgroup', count(distinct principal) from " \
    "assignment where principal_type='g';"
#define KQ_STAT_LGROUP                                                                                       \
    "insert or replace into vorantis_sam_stat1(key, value) select 'lgroup', count(distinct principal) from " \
    "assignment where principal_type='%';"

const char* const kStatistics = KQ_STAT_ADGROUP "\n" KQ_STAT_LGROUP "\n";

const char* const kConvertSteps[5] = {
    // 0.0.0
    "alter table [assignment] add column [computer_role] text null;\n"
    "alter table [role] add column [allowlocaluser] integer null;\n"
    "CREATE TABLE [vorantis_sam_stat1] ([id] INTEGER PRIMARY KEY NOT NULL,[key] text NOT NULL,"
    "[value] INTEGER NOT NULL);\n"
    "insert into vorantis_sam_stat1(key, value) select 'adgroup', count(distinct principal) from assignment "
    "where principal_type='g';\n"
    "insert into vorantis_sam_stat1(key, value) select 'lgroup', count(distinct principal) from assignment "
    "where principal_type='%';\n",
    // 0.9.0
    "create table user_info ([user] not null,uid integer not null,gid integer not null);\n"
    "create table [vorantis_sam_db_data] ([key] text NOT NULL,[value] text NULL);\n" KQ_VERSION_ROW "\n",
    // 1.0.0
    KQ_VERSION_ROW "\n"
    "ALTER TABLE [role] ADD COLUMN [visible] INTEGER NOT NULL DEFAULT 1;\n",
    // 1.0.1
    KQ_VERSION_ROW "\n"
    "ALTER TABLE [command] ADD COLUMN [serole] text;\n"
    "ALTER TABLE [command] ADD COLUMN [setype] text;\n",
    // 1.0.2
    KQ_VERSION_ROW "\n"
    "ALTER TABLE [command] ADD COLUMN [digest] text;\n",
};

const char* const kVersions[6] = {"0.0.0", "0.9.0", "1.0.0", "1.0.1", "1.0.2", "1.0.3"};

}  // namespace vexo::sam::kqscript

#undef KQ_STAT_LGROUP
#undef KQ_STAT_ADGROUP
#undef KQ_VERSION_ROW
