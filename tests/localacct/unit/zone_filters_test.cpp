// Zone records that cannot be written into the account files, or that
// would change a uid/gid 0 account, never reach the state sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localacct/handler.h"
#include "localacct/zone_filters.h"
#include "runtime/string_util.h"
#include "tests/localacct/unit/handler_files.h"
#include "tests/runtime/record_capture.h"

namespace {

using Handler = vexo::LocalAccountHandler;

Handler::LocalUserPtr zoneUser(int state = vexo::LOCAL_STATE_ENABLED)
{
    auto user = std::make_shared<Handler::LocalUser>();
    user->origin = vexo::LOCAL_ORIGIN_ZONE;
    user->state = state;
    user->name = "zed";
    user->uid = "2000";
    user->gid = "2000";
    user->gecos = "Zed Zone";
    user->home = "/home/zed";
    user->shell = "/bin/bash";
    return user;
}

struct UserRow {
    std::string label;
    void (*change)(Handler::LocalUser&, const std::string&);
    std::string value;
    const char* field;  // null: the record passes the check
};

std::vector<UserRow> userRows()
{
    std::vector<UserRow> rows;
    const std::string bytes[] = {":", "\n", "\r", std::string(1, '\0')};
    const std::string nameBytes[] = {":", ",", "\n", "\r", std::string(1, '\0')};
    for (const std::string& b : nameBytes)
        rows.push_back({"name", [](Handler::LocalUser& u, const std::string& v) { u.name = "ze" + v + "d"; }, b,
                        "_UnixName"});
    for (const std::string& b : bytes) {
        rows.push_back({"gecos", [](Handler::LocalUser& u, const std::string& v) { u.gecos = "Zed" + v + "x"; }, b,
                        "_GECOS"});
        rows.push_back({"home", [](Handler::LocalUser& u, const std::string& v) { u.home = "/home" + v + "x"; }, b,
                        "_HomeDirectory"});
        rows.push_back({"shell", [](Handler::LocalUser& u, const std::string& v) { u.shell = "/bin" + v + "sh"; },
                        b, "_LoginShell"});
        rows.push_back({"uid", [](Handler::LocalUser& u, const std::string& v) { u.uid = "20" + v + "00"; }, b,
                        "_Uid"});
        rows.push_back({"gid", [](Handler::LocalUser& u, const std::string& v) { u.gid = "20" + v + "00"; }, b,
                        "_Gid"});
    }
    const auto setName = [](Handler::LocalUser& u, const std::string& v) { u.name = v; };
    const auto setUid = [](Handler::LocalUser& u, const std::string& v) { u.uid = v; };
    rows.push_back({"plus name", setName, "+zed", "_UnixName"});
    rows.push_back({"minus name", setName, "-zed", "_UnixName"});
    rows.push_back({"empty name", setName, "", "_UnixName"});
    rows.push_back({"hex uid", setUid, "0x10", "_Uid"});
    rows.push_back({"empty uid", setUid, "", "_Uid"});
    rows.push_back({"signed uid", setUid, "-1", "_Uid"});
    rows.push_back({"long uid", setUid, "12345678901", "_Uid"});
    rows.push_back({"ten digits", setUid, "1234567890", nullptr});
    rows.push_back({"blank gecos", [](Handler::LocalUser& u, const std::string& v) { u.gecos = v; }, "a, b c",
                    nullptr});
    return rows;
}

TEST(ZoneFilters, UnwritableUserFieldsAreIgnored)
{
    for (const UserRow& row : userRows()) {
        vexo::test::RecordCapture capture("base.lah");
        vexo::test::AccountFiles files;
        Handler handler(files.paths);
        for (const int state : {vexo::LOCAL_STATE_ENABLED, vexo::LOCAL_STATE_DISABLED, vexo::LOCAL_STATE_REMOVED}) {
            Handler::LocalUserPtr user = zoneUser(state);
            row.change(*user, row.value);
            EXPECT_EQ(vexo::unwritableUserField(*user) == nullptr, row.field == nullptr) << row.label;
            Handler::UserMap map{{user->name, user}};
            Handler::UserSet enabled, removed, disabled;
            handler.filterManagedUserProfiles(map, {}, enabled, removed, disabled);
            const size_t used = enabled.size() + removed.size() + disabled.size();
            EXPECT_EQ(used, row.field == nullptr ? 1u : 0u) << row.label;
            if (row.field != nullptr) {
                const std::string text = std::string("Ignoring managed local user ") +
                                         vexo::printableName(user->name) + ": field " + row.field +
                                         " cannot be written";
                EXPECT_EQ(capture.count(text), 1u) << row.label << ": " << text;
                capture.take();
            }
        }
    }
}

TEST(ZoneFilters, UsersThatWouldChangeARootAccount)
{
    struct Row {
        const char* name;
        const char* uid;
        bool used;
    } rows[] = {{"zed", "0", false}, {"toor", "2000", false}, {"root", "2000", false}, {"zed", "2000", true},
                {"zed", "00", true}};
    const Handler::NameSet rootFileUsers{"root", "toor"};
    for (const Row& row : rows) {
        vexo::test::RecordCapture capture("base.lah");
        vexo::test::AccountFiles files;
        Handler handler(files.paths);
        Handler::LocalUserPtr user = zoneUser();
        user->name = row.name;
        user->uid = row.uid;
        Handler::UserMap map{{user->name, user}};
        Handler::ObjSet enabled, removed, disabled;
        handler.filterManagedUserProfiles(map, rootFileUsers, enabled, removed, disabled);
        EXPECT_EQ(enabled.size(), row.used ? 1u : 0u) << row.name << " " << row.uid;
        EXPECT_EQ(capture.count(std::string("Ignoring managed local user ") + row.name +
                                ": it would change a uid/gid 0 account"),
                  row.used ? 0u : 1u);
    }
}

TEST(ZoneFilters, GroupsAndTheirMembers)
{
    struct Row {
        const char* label;
        std::string name;
        std::string gid;
        std::vector<std::string> members;
        const char* warning;  // null: used
    } rows[] = {
        {"plain", "zg", "3000", {"a", "b"}, nullptr},
        {"comma in a member", "zg", "3000", {"a,b"}, "field _Members cannot be written"},
        {"colon in a member", "zg", "3000", {"a:b"}, "field _Members cannot be written"},
        {"plus member", "zg", "3000", {"+a"}, "field _Members cannot be written"},
        {"line feed in the name", "z\ng", "3000", {}, "field _UnixName cannot be written"},
        {"gid text", "zg", "3k", {}, "field _Gid cannot be written"},
        {"gid 0", "zg", "0", {}, "it would change a uid/gid 0 account"},
        {"a gid 0 file group", "wheel0", "3000", {}, "it would change a uid/gid 0 account"},
    };
    for (const Row& row : rows) {
        vexo::test::RecordCapture capture("base.lah");
        vexo::test::AccountFiles files;
        Handler handler(files.paths);
        auto group = std::make_shared<Handler::LocalGroup>();
        group->origin = vexo::LOCAL_ORIGIN_ZONE;
        group->name = row.name;
        group->gid = row.gid;
        group->members = row.members;
        Handler::GroupMap map{{group->name, group}};
        Handler::GroupSet enabled, removed;
        handler.filterManagedGroupProfiles(map, {"root", "wheel0"}, enabled, removed);
        EXPECT_EQ(enabled.size(), row.warning == nullptr ? 1u : 0u) << row.label;
        if (row.warning != nullptr) {
            EXPECT_EQ(capture.count(std::string("Ignoring managed local group ") + vexo::printableName(row.name) +
                                    ": " + row.warning),
                      1u)
                << row.label;
        }
    }
}

TEST(ZoneFilters, FileRecordsAndUnknownStatesArePassedOver)
{
    vexo::test::RecordCapture capture("base.lah");
    vexo::test::AccountFiles files;
    Handler handler(files.paths);
    auto fileUser = zoneUser();
    fileUser->origin = vexo::LOCAL_ORIGIN_FILE;
    fileUser->name = "alice";
    auto odd = zoneUser(7);
    Handler::UserMap map{{"alice", fileUser}, {"zed", odd}};
    Handler::UserSet enabled, removed, disabled;
    Handler::LocalUserPtr kept = zoneUser();
    kept->name = "kept";
    enabled.insert(kept);
    handler.filterManagedUserProfiles(map, {}, enabled, removed, disabled);
    EXPECT_EQ(enabled.size(), 1u);  // not emptied first
    EXPECT_EQ(capture.count("filterManagedUserProfiles ignore non-managed local user alice"), 1u);
    EXPECT_EQ(capture.count("filterManagedUserProfiles: local user's state(7) is invalid, skipping user zed"), 1u);
}

}  // namespace
