// The account file readers over files in a scratch directory: records,
// the lines kept as they stand, states, duplicate keys and member lists.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "localacct/handler.h"
#include "runtime/error_util.h"
#include "tests/localacct/unit/handler_files.h"
#include "tests/runtime/unit/temp_dir.h"

namespace {

using Handler = vexo::LocalAccountHandler;
using vexo::test::AccountFiles;

TEST(Readers, PasswdLinesByFieldCount)
{
    struct Row {
        const char* line;
        bool record;
        const char* shell;
    } rows[] = {
        {"root:x:0:0:root:/root:/bin/bash", true, "/bin/bash"},
        {"root:x:0:0:root:/root", false, ""},
        {"root:x:0:0:root:/root:/bin/bash:", false, ""},
        {"cr:x:5:5::/home/cr:/bin/sh\r", true, "/bin/sh\r"},
        {" sp :x:6:6: g :/h: /bin/sh ", true, " /bin/sh "},
        {"# a comment", false, ""},
        {"", false, ""},
        {"+@netgroup", false, ""},
        {"+::::::", true, ""},
    };
    for (const Row& row : rows) {
        AccountFiles files;
        files.write(files.paths.passwd, std::string(row.line) + "\n");
        files.write(files.paths.group, "");
        Handler handler(files.paths);
        Handler::ShadowList shadow;
        Handler::PasswdList list;
        Handler::UserMap byName, byUid;
        handler.loadLocalPasswdFile(shadow, list, byName, byUid);
        ASSERT_EQ(list.size(), 1u) << row.line;
        EXPECT_EQ(list[0].record != nullptr, row.record) << row.line;
        if (row.record) {
            EXPECT_EQ(list[0].record->shell, row.shell) << row.line;
            EXPECT_EQ(list[0].record->line(), row.line);
            EXPECT_EQ(list[0].record->origin, vexo::LOCAL_ORIGIN_FILE);
            EXPECT_EQ(byName.size(), 1u);
            EXPECT_EQ(byUid.size(), 1u);
        } else {
            EXPECT_EQ(list[0].raw, row.line);
            EXPECT_TRUE(byName.empty());
        }
    }
}

TEST(Readers, KeepsEveryLineAtItsPlace)
{
    AccountFiles files;
    files.write(files.paths.passwd, "root:x:0:0:root:/root:/bin/bash\n# kept\n\nalice:x:1000:1000::/home/alice:/bin/sh\n"
                                    "last:x:7:7::/:/bin/sh");
    Handler handler(files.paths);
    Handler::ShadowList shadow;
    Handler::PasswdList list;
    Handler::UserMap byName, byUid;
    handler.loadLocalPasswdFile(shadow, list, byName, byUid);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].record->name, "root");
    EXPECT_EQ(list[1].raw, "# kept");
    EXPECT_EQ(list[2].raw, "");
    EXPECT_EQ(list[3].record->name, "alice");
    EXPECT_EQ(list[4].record->name, "last");
}

TEST(Readers, LaterKeyWinsInTheMapsWhileTheListKeepsBoth)
{
    AccountFiles files;
    files.write(files.paths.passwd, "alice:x:1000:1000::/a:/bin/sh\nalice:x:1001:1000::/b:/bin/sh\n"
                                    "bob:x:1001:1000::/c:/bin/sh\n");
    Handler handler(files.paths);
    Handler::ShadowList shadow;
    Handler::PasswdList list;
    Handler::UserMap byName, byUid;
    handler.loadLocalPasswdFile(shadow, list, byName, byUid);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(byName.at("alice")->home, "/b");
    EXPECT_EQ(byUid.at("1001")->name, "bob");
    EXPECT_EQ(byUid.at("1000")->home, "/a");
}

TEST(Readers, StatesFromShadowOrFromThePasswdPrefix)
{
    struct Row {
        bool shadowFile;
        const char* passwdPassword;
        const char* shadowLine;  // for "alice", or null for none
        int state;
    } rows[] = {
        {true, "x", "alice:!hash:19000:0:99999:7:::", vexo::LOCAL_STATE_DISABLED},
        {true, "x", "alice:hash:19000:0:99999:7:::", vexo::LOCAL_STATE_ENABLED},
        {true, "!x", nullptr, vexo::LOCAL_STATE_ENABLED},
        {true, "x", "alice:!hash:19000:0:99999:7::", vexo::LOCAL_STATE_ENABLED},  // eight fields: no record
        {false, "!x", nullptr, vexo::LOCAL_STATE_DISABLED},
        {false, "x", nullptr, vexo::LOCAL_STATE_ENABLED},
        {false, " !x", nullptr, vexo::LOCAL_STATE_ENABLED},
    };
    for (const Row& row : rows) {
        AccountFiles files;
        files.write(files.paths.passwd, std::string("alice:") + row.passwdPassword + ":1000:1000::/h:/bin/sh\n");
        if (row.shadowFile)
            files.write(files.paths.shadow, row.shadowLine != nullptr ? std::string(row.shadowLine) + "\n" : "");
        Handler handler(files.paths);
        Handler::ShadowList shadow;
        if (row.shadowFile)
            handler.loadLocalShadowFile(shadow);
        Handler::PasswdList list;
        Handler::UserMap byName, byUid;
        handler.loadLocalPasswdFile(shadow, list, byName, byUid);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].record->state, row.state)
            << row.passwdPassword << " / " << (row.shadowLine != nullptr ? row.shadowLine : "(none)");
    }
}

TEST(Readers, ShadowRecordsAndTheirState)
{
    AccountFiles files;
    files.write(files.paths.shadow, "a:!h:1:2:3:4:5:6:7\nb:h:1:2:3:4:5:6:7\nc:h:1:2:3:4:5:6\n");
    Handler handler(files.paths);
    Handler::ShadowList shadow;
    handler.loadLocalShadowFile(shadow);
    ASSERT_EQ(shadow.size(), 3u);
    EXPECT_EQ(shadow[0].record->state, vexo::LOCAL_STATE_DISABLED);
    EXPECT_EQ(shadow[0].record->line(), "a:!h:1:2:3:4:5:6:7");
    EXPECT_EQ(shadow[1].record->state, vexo::LOCAL_STATE_ENABLED);
    EXPECT_EQ(shadow[1].record->reserved, "7");
    EXPECT_EQ(shadow[2].record, nullptr);
    EXPECT_EQ(shadow[2].raw, "c:h:1:2:3:4:5:6");
}

TEST(Readers, GroupMembers)
{
    struct Row {
        const char* line;
        std::vector<std::string> members;
    } rows[] = {
        {"staff:x:50:", {}},
        {"g:x:51:a,,b,", {"a", "b"}},
        {"h:x:52:,", {}},
        {"i:x:53: a ,b", {" a ", "b"}},
    };
    for (const Row& row : rows) {
        AccountFiles files;
        files.write(files.paths.group, std::string(row.line) + "\n");
        Handler handler(files.paths);
        Handler::GroupList list;
        Handler::GroupMap byName, byGid;
        handler.loadLocalGroupFile(list, byName, byGid);
        ASSERT_EQ(list.size(), 1u);
        ASSERT_NE(list[0].record, nullptr) << row.line;
        EXPECT_EQ(list[0].record->members, row.members) << row.line;
        EXPECT_EQ(list[0].record->kind, vexo::LOCAL_KIND_GROUP);
        EXPECT_EQ(byGid.begin()->second, list[0].record);
    }
}

TEST(Readers, AFileThatCannotBeReadRaises)
{
    AccountFiles files;
    Handler handler(files.paths);
    Handler::GroupList list;
    Handler::GroupMap byName, byGid;
    try {
        handler.loadLocalGroupFile(list, byName, byGid);
        FAIL() << "no exception";
    } catch (const vexo::IOException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read local system file " + files.paths.group +
                                             ": No such file or directory");
    }
    EXPECT_TRUE(list.empty());
}

}  // namespace
