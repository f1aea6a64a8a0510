// Zone records that cannot be written into the account files, or that
// would change a uid/gid 0 account or a system account, never reach the
// state sets.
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
    rows.push_back({"no-id uid", setUid, "4294967295", "_Uid"});
    rows.push_back({"uid beyond 32 bits", setUid, "9999999999", "_Uid"});
    rows.push_back({"last uid", setUid, "4294967294", nullptr});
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
    } rows[] = {{"zed", "0", false},   {"toor", "2000", false}, {"root", "2000", false},
                {"zed", "2000", true}, {"zed", "00", false},    {"zed", "0000000000", false}};
    const Handler::FileAccountIds rootFileUsers{{0, {"root", "toor"}}};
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

// A file user of the host (as Debian's stock files hold them).
Handler::LocalUserPtr fileUser(const std::string& name, const std::string& uid)
{
    auto user = std::make_shared<Handler::LocalUser>();
    user->origin = vexo::LOCAL_ORIGIN_FILE;
    user->name = name;
    user->uid = uid;
    user->gid = uid;
    return user;
}

TEST(ZoneFilters, UsersThatWouldTakeAnotherAccountsIdentity)
{
    struct Row {
        const char* label;
        int state;
        const char* name;
        const char* uid;
        const char* gid;
        // The file user alice: 0 a file account, else a zone record of that
        // state with uid 1000.
        int aliceState;
        const char* warning;  // null: used
    } rows[] = {
        {"sshd's uid", 1, "zed", "105", "2000", 0, "uid 105 belongs to local user sshd"},
        {"sshd's uid with a leading zero", 2, "zed", "0105", "2000", 0, "uid 0105 belongs to local user sshd"},
        {"sshd itself", 1, "sshd", "2105", "2105", 0, "it would change the system user sshd (uid 105)"},
        {"sshd removed", 3, "sshd", "2105", "2105", 0, "it would change the system user sshd (uid 105)"},
        {"nobody itself", 1, "nobody", "2106", "2106", 0, "it would change the system user nobody (uid 65534)"},
        {"alice itself", 1, "alice", "1000", "1000", 0, nullptr},
        {"primary gid 0", 1, "zed", "2000", "0", 0, "its primary gid 0 is 0"},
        {"primary gid 000", 2, "zed", "2000", "000", 0, "its primary gid 000 is 0"},
        {"primary gid of the shadow group", 1, "zed", "2000", "42", 0, nullptr},
        {"removal goes by name", 3, "zed", "105", "0", 0, nullptr},
        {"alice's uid, alice stays", 1, "zed", "1000", "1000", 0, "uid 1000 belongs to local user alice"},
        {"alice's uid, alice stays managed", 1, "zed", "1000", "1000", 1, "uid 1000 belongs to local user alice"},
        {"alice's uid, the zone removes alice", 1, "zed", "1000", "1000", 3, nullptr},
    };
    const Handler::FileAccountIds fileIds{{0, {"root"}}, {105, {"sshd"}}, {1000, {"alice"}}, {65534, {"nobody"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        vexo::test::RecordCapture capture("base.lah");
        vexo::test::AccountFiles files;
        Handler handler(files.paths);
        Handler::LocalUserPtr user = zoneUser(row.state);
        user->name = row.name;
        user->uid = row.uid;
        user->gid = row.gid;
        Handler::LocalUserPtr alice = fileUser("alice", "1000");
        if (row.aliceState != 0) {
            alice->origin = vexo::LOCAL_ORIGIN_ZONE;
            alice->state = row.aliceState;
            alice->home = "/home/alice";
        }
        Handler::UserMap map{{"root", fileUser("root", "0")}, {"alice", alice}, {"sshd", fileUser("sshd", "105")},
                             {"nobody", fileUser("nobody", "65534")}};
        map[user->name] = user;
        Handler::UserSet enabled, removed, disabled;
        handler.filterManagedUserProfiles(map, fileIds, enabled, removed, disabled);
        const bool used = enabled.count(user) + removed.count(user) + disabled.count(user) == 1;
        EXPECT_EQ(used, row.warning == nullptr);
        if (row.warning != nullptr) {
            EXPECT_EQ(capture.count(std::string("Ignoring managed local user ") + row.name + ": " + row.warning), 1u);
        }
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
        {"gid 00", "zg", "00", {}, "it would change a uid/gid 0 account"},
        {"a gid 0 file group", "wheel0", "3000", {}, "it would change a uid/gid 0 account"},
        {"the gid of sudo", "zg", "27", {}, "gid 27 belongs to local group sudo"},
        {"the gid of sudo with a leading zero", "zg", "027", {}, "gid 027 belongs to local group sudo"},
        {"sudo itself", "sudo", "2100", {"a"}, "it would change the system group sudo (gid 27)"},
        {"nogroup itself", "nogroup", "2101", {}, "it would change the system group nogroup (gid 65534)"},
        {"users itself", "users", "100", {"a"}, "it would change the system group users (gid 100)"},
        {"a group above GID_MIN", "staff2", "3000", {"a"}, nullptr},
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
        handler.filterManagedGroupProfiles(
            map, {{0, {"root", "wheel0"}}, {27, {"sudo"}}, {100, {"users"}}, {2500, {"staff2"}}, {65534, {"nogroup"}}},
            enabled, removed);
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
