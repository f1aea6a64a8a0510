// The six entry points called in process over the libdirapi stand-in, with
// a random table per test.
#include "dirapi.h"
#include "dirapi_standin.h"
#include "sid_text.h"
#include "tests/idmap/sandbox/idmap_fixture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace vexo::test::idmap;

// An initialised plug-in; exit runs at the end of the scope.
struct Plugin {
    void* handle = nullptr;
    const char* errmsg = nullptr;

    int init() { return cifs_idmap_init_plugin(&handle, &errmsg); }
    void exit()
    {
        cifs_idmap_exit_plugin(handle);
        handle = nullptr;
    }
    ~Plugin()
    {
        if (handle)
            cifs_idmap_exit_plugin(handle);
    }
    std::string message() const { return errmsg ? errmsg : "(null)"; }
};

// sid_to_str's answer, freed with free() as cifs-utils does.
std::string nameOf(Plugin& plugin, const cifs_sid& sid, int* rc)
{
    char* name = nullptr;
    *rc = cifs_idmap_sid_to_str(plugin.handle, &sid, &name);
    std::string out = name ? name : "(null)";
    std::free(name);
    return out;
}

// Runs `body` with a plug-in initialised over `table`; its exit must then
// leave no session, object or string of the library behind.
void withPlugin(const DirTable& table, const std::function<void(Plugin&)>& body)
{
    inStandinSandbox([&] {
        writeTable(table);
        Plugin plugin;
        ASSERT_EQ(plugin.init(), 0);
        body(plugin);
        plugin.exit();
        EXPECT_EQ(lastLiveLine(), kAllReleased);
    });
}

class IdmapEntryPoints : public TableTest {};

TEST_F(IdmapEntryPoints, InitRefusesMissingLocations)
{
    inStandinSandbox([&] {
        writeTable(table);
        void* handle = nullptr;
        EXPECT_EQ(cifs_idmap_init_plugin(&handle, nullptr), -1);
        const char* errmsg = nullptr;
        EXPECT_EQ(cifs_idmap_init_plugin(nullptr, &errmsg), -1);
        EXPECT_STREQ(errmsg, "input parameter 'handle' can't be null.");
        EXPECT_EQ(callLog().find("kivSessionOpen"), std::string::npos);
    });
}

TEST_F(IdmapEntryPoints, InitClearsMessageAndExitClosesSession)
{
    inStandinSandbox([&] {
        writeTable(table);
        Plugin plugin;
        plugin.errmsg = "stale";
        ASSERT_EQ(plugin.init(), 0);
        EXPECT_EQ(plugin.errmsg, nullptr);
        EXPECT_NE(callLog().find("kivSessionOpen(1, 21) = 0"), std::string::npos) << callLog();
        EXPECT_NE(callLog().find("kivSetOption(1, 4) = 0"), std::string::npos) << callLog();
        plugin.exit();
        EXPECT_EQ(lastLiveLine(), kAllReleased);

        clearCallLog();
        cifs_idmap_exit_plugin(nullptr);
        EXPECT_EQ(callLog(), "");
    });
}

TEST_F(IdmapEntryPoints, FailedSessionOpenGivesLibraryTextAndNoSession)
{
    table.control("!session-open\t7");
    inStandinSandbox([&] {
        writeTable(table);
        Plugin plugin;
        EXPECT_EQ(plugin.init(), -1);
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(7));
        EXPECT_EQ(plugin.handle, nullptr);

        // With the failure gone, a session opened and closed afterwards
        // shows that none was left open.
        writeTableText("");
        kivSession session = nullptr;
        ASSERT_EQ(kivSessionOpen(1, 21, &session), 0);
        kivSessionClose(session);
        EXPECT_EQ(lastLiveLine(), kAllReleased);
    });
}

TEST_F(IdmapEntryPoints, FailedOptionCallClosesTheOpenedSession)
{
    table.control("!set-option\t8");
    inStandinSandbox([&] {
        writeTable(table);
        Plugin plugin;
        EXPECT_EQ(plugin.init(), -1);
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(8));
        EXPECT_EQ(plugin.handle, nullptr);
        EXPECT_EQ(lastLiveLine(), kAllReleased);
    });
}

TEST_F(IdmapEntryPoints, SidToStrNamesPersonsAndGroups)
{
    Principal& person = table.add("Person");
    Principal& group = table.add("Group");
    Principal& computer = table.add("Computer");
    Principal& nameless = table.add("Person");
    nameless.unixName = kNoValue;
    Principal& absent = table.add("Group");
    absent.unixName = kAbsent;
    RandomSid unknown = table.unknownSid();
    withPlugin(table, [&](Plugin& plugin) {
        int rc = 0;
        EXPECT_EQ(nameOf(plugin, person.sid, &rc), person.unixName);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(nameOf(plugin, group.sid, &rc), group.unixName);
        EXPECT_EQ(rc, 0);
        // Whatever the directory cannot name comes back as the SID itself.
        for (const auto& [sid, text] : {std::pair{computer.sid, computer.sidText},
                                        std::pair{nameless.sid, nameless.sidText},
                                        std::pair{absent.sid, absent.sidText},
                                        std::pair{unknown.sid, unknown.text}}) {
            EXPECT_EQ(nameOf(plugin, sid, &rc), text);
            EXPECT_EQ(rc, 0);
        }
        EXPECT_EQ(plugin.errmsg, nullptr);
    });
}

// What a thread that maps one SID again and again until it is cancelled
// shares with the test.
struct CancelledCaller {
    Plugin* plugin;
    cifs_sid sid;
    std::atomic<bool> inCall{false};
    std::atomic<int> calls{0};
};

void* mapUntilCancelled(void* arg)
{
    auto* caller = static_cast<CancelledCaller*>(arg);
    for (int i = 0; i < 1000000; ++i) {
        caller->inCall = true;
        char* name = nullptr;
        cifs_idmap_sid_to_str(caller->plugin->handle, &caller->sid, &name);
        std::free(name);
        caller->inCall = false;
        ++caller->calls;
        pthread_testcancel();
    }
    return nullptr;
}

// Cancelled while the library writes its call log (a cancellation point),
// a call still runs to its end and releases what it held: the thread ends
// at its own next cancellation point, and the caller's cancellation state
// is as it was.
TEST_F(IdmapEntryPoints, CancelledCallerEndsAfterTheCall)
{
    Principal& person = table.add("Person");
    withPlugin(table, [&](Plugin& plugin) {
        for (int round = 0; round < 20; ++round) {
            CancelledCaller caller{&plugin, person.sid};
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, nullptr, mapUntilCancelled, &caller), 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (caller.calls < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            pthread_cancel(thread);
            void* result = nullptr;
            ASSERT_EQ(pthread_join(thread, &result), 0);
            EXPECT_EQ(result, PTHREAD_CANCELED) << round;
            EXPECT_FALSE(caller.inCall) << "cancelled inside the call, round " << round;
        }
        int old = 0;
        ASSERT_EQ(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old), 0);
        int rc = 0;
        EXPECT_EQ(nameOf(plugin, person.sid, &rc), person.unixName);
        int during = 0;
        pthread_setcancelstate(old, &during);
        EXPECT_EQ(during, PTHREAD_CANCEL_DISABLE);
    });
}

TEST_F(IdmapEntryPoints, SidToStrReleasesObjectHandedBackWithCode)
{
    Principal& person = table.add("Person");
    table.control("!lookup-code\t" + person.name + "\t1");
    withPlugin(table, [&](Plugin& plugin) {
        int rc = 0;
        EXPECT_EQ(nameOf(plugin, person.sid, &rc), person.sidText);
        EXPECT_EQ(rc, 0);
    });
}

TEST_F(IdmapEntryPoints, SidToStrRefusals)
{
    withPlugin(table, [&](Plugin& plugin) {
        char* name = nullptr;
        cifs_sid sid = makeSid(1, 5, {18});
        EXPECT_EQ(cifs_idmap_sid_to_str(plugin.handle, nullptr, &name), -1);
        EXPECT_EQ(plugin.message(), "input parameter 'sid' can't be null.");
        EXPECT_EQ(cifs_idmap_sid_to_str(plugin.handle, &sid, nullptr), -1);
        EXPECT_EQ(plugin.message(), "ouput parameter 'name' can't be null.");
        sid.num_subauth = 16;
        EXPECT_EQ(cifs_idmap_sid_to_str(plugin.handle, &sid, &name), -1);
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(KARVEX_MALFORMED));
        EXPECT_EQ(name, nullptr);

        // No handle: -1 and no message.
        plugin.errmsg = nullptr;
        sid.num_subauth = 1;
        EXPECT_EQ(cifs_idmap_sid_to_str(nullptr, &sid, &name), -1);
        EXPECT_EQ(plugin.errmsg, nullptr);
    });
}

TEST_F(IdmapEntryPoints, StrToSidFindsPersonsThenGroupsThenParses)
{
    Principal& person = table.add("Person");
    Principal& group = table.add("Group");
    Principal& garbage = table.add("Person");
    garbage.sidText = "garbage";
    Principal& empty = table.add("Group");
    empty.sidText = kNoValue;
    // A text too long for the 256-byte buffer: cut short it would still
    // read as a valid SID.
    Principal& longText = table.add("Person");
    longText.sidText = "S-1-5-21-" + std::string(260, '0') + "1";
    withPlugin(table, [&](Plugin& plugin) {
        cifs_sid sid;
        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, person.name.c_str(), &sid), 0);
        EXPECT_EQ(hexOf(sid), hexOf(person.sid));
        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, group.name.c_str(), &sid), 0);
        EXPECT_EQ(hexOf(sid), hexOf(group.sid));
        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, "S-1-5-32-544", &sid), 0);
        EXPECT_EQ(hexOf(sid), hexOf(makeSid(1, 5, {32, 544})));
        EXPECT_EQ(plugin.errmsg, nullptr);

        for (const Principal* p : {&garbage, &empty, &longText}) {
            plugin.errmsg = nullptr;
            EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, p->name.c_str(), &sid), -1) << p->name;
            EXPECT_EQ(plugin.message(), "can't convert name to sid.") << p->name;
        }

        plugin.errmsg = nullptr;
        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, "nosuch", &sid), -1);
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(DIRAPI_NOT_FOUND));
        EXPECT_NE(callLog().find("kivLookupObjectByName(Person, nosuch) = 3\nkivLookupObjectByName(Group, nosuch) = 3"),
                  std::string::npos)
            << callLog();
        plugin.errmsg = nullptr;
        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, "S-1-5-21x", &sid), -1);
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(DIRAPI_NOT_FOUND));

        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, nullptr, &sid), -1);
        EXPECT_EQ(plugin.message(), "input parameter 'name' can't be null.");
        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, "x", nullptr), -1);
        EXPECT_EQ(plugin.message(), "output parameter 'sid' can't be null.");
    });
}

TEST_F(IdmapEntryPoints, StrToSidFallsBackToGroupAfterPersonWithCode)
{
    Principal& person = table.add("Person");
    Principal& group = table.add("Group");
    group.name = person.name;
    table.control("!lookup-code\t" + person.name + "\t1");
    withPlugin(table, [&](Plugin& plugin) {
        cifs_sid sid;
        // Both lookups hand back an object with a code; neither counts.
        EXPECT_EQ(cifs_idmap_str_to_sid(plugin.handle, person.name.c_str(), &sid), -1);
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(1));
    });
}

TEST_F(IdmapEntryPoints, SidsToIdsTriesEveryEntry)
{
    Principal& person = table.add("Person");
    Principal& group = table.add("Group");
    Principal& computer = table.add("Computer");
    Principal& noUid = table.add("Person");
    noUid.uidText = kNoValue;
    RandomSid unknown = table.unknownSid();
    withPlugin(table, [&](Plugin& plugin) {

        cifs_sid three[3] = {unknown.sid, person.sid, computer.sid};
        cifs_uxid ids[3];
        for (auto& id : ids) {
            id.id.uid = kSentinelId;
            id.type = 0xAA;
        }
        EXPECT_EQ(cifs_idmap_sids_to_ids(plugin.handle, three, 3, ids), 0);
        EXPECT_EQ(ids[1].type, CIFS_UXID_TYPE_UID);
        EXPECT_EQ(ids[1].id.uid, person.uid);
        for (int i : {0, 2}) {
            EXPECT_EQ(ids[i].type, CIFS_UXID_TYPE_UNKNOWN) << i;
            EXPECT_EQ(ids[i].id.uid, kSentinelId) << i;
        }
        // The last failure's text stays although the result is 0.
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(KARVEX_NOT_USER_OR_GROUP));

        cifs_sid groupOnly[1] = {group.sid};
        EXPECT_EQ(cifs_idmap_sids_to_ids(plugin.handle, groupOnly, 1, ids), 0);
        EXPECT_EQ(ids[0].type, CIFS_UXID_TYPE_GID);
        EXPECT_EQ(ids[0].id.gid, group.gid);

        cifs_sid bad = person.sid;
        bad.num_subauth = 255;
        cifs_sid none[3] = {unknown.sid, noUid.sid, bad};
        EXPECT_EQ(cifs_idmap_sids_to_ids(plugin.handle, none, 3, ids), -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ids[i].type, CIFS_UXID_TYPE_UNKNOWN) << i;
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(KARVEX_MALFORMED));
    });
}

TEST_F(IdmapEntryPoints, ArrayCallsCheckArgumentsInOrder)
{
    withPlugin(table, [&](Plugin& plugin) {
        cifs_sid sid = makeSid(1, 5, {18});
        cifs_uxid id{};
        auto check = [&](int rc, const char* message) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(plugin.message(), message);
        };
        check(cifs_idmap_sids_to_ids(plugin.handle, nullptr, 0, nullptr), "input parameter 'sid' can't be null.");
        check(cifs_idmap_sids_to_ids(plugin.handle, &sid, 0, nullptr), "input parameter 'cuxid' can't be null.");
        check(cifs_idmap_sids_to_ids(plugin.handle, &sid, 0, &id),
              "input parameter 'num' can't be less than or equal to zero.");
        check(cifs_idmap_ids_to_sids(plugin.handle, nullptr, 0, nullptr), "input parameter 'cuxid' can't be null.");
        check(cifs_idmap_ids_to_sids(plugin.handle, &id, 0, nullptr), "input parameter 'sid' can't be null.");
        check(cifs_idmap_ids_to_sids(plugin.handle, &id, 0, &sid),
              "input parameter 'num' can't be less than or equal to zero.");
        plugin.errmsg = nullptr;
        EXPECT_EQ(cifs_idmap_sids_to_ids(nullptr, &sid, 1, &id), -1);
        EXPECT_EQ(cifs_idmap_ids_to_sids(nullptr, &id, 1, &sid), -1);
        EXPECT_EQ(plugin.errmsg, nullptr);
    });
}

TEST_F(IdmapEntryPoints, IdsToSidsByType)
{
    Principal& person = table.add("Person");
    Principal& group = table.add("Group");
    Principal& noSid = table.add("Person");
    noSid.sidText = kNoValue;
    uint32_t unused = table.unusedId();
    withPlugin(table, [&](Plugin& plugin) {
        cifs_uxid ids[6] = {};
        ids[0].id.uid = person.uid;
        ids[0].type = CIFS_UXID_TYPE_UID;
        ids[1].id.gid = group.gid;
        ids[1].type = CIFS_UXID_TYPE_GID;
        ids[2].id.gid = group.gid;  // a gid only: found as the group
        ids[2].type = CIFS_UXID_TYPE_BOTH;
        ids[3].id.uid = person.uid;
        ids[3].type = 7;
        ids[4].id.uid = noSid.uid;
        ids[4].type = CIFS_UXID_TYPE_UID;
        ids[5].id.uid = unused;
        ids[5].type = CIFS_UXID_TYPE_BOTH;
        cifs_sid sids[6];
        std::memset(sids, 0xAA, sizeof sids);
        EXPECT_EQ(cifs_idmap_ids_to_sids(plugin.handle, ids, 6, sids), 0);
        EXPECT_EQ(hexOf(sids[0]), hexOf(person.sid));
        EXPECT_EQ(hexOf(sids[1]), hexOf(group.sid));
        EXPECT_EQ(hexOf(sids[2]), hexOf(group.sid));
        EXPECT_EQ(sids[3].revision, 0);
        EXPECT_EQ(sids[4].revision, 0);
        EXPECT_EQ(sids[5].revision, 0);
        EXPECT_EQ(plugin.errmsg, kivGetKivCodeStr(DIRAPI_NOT_FOUND));

        plugin.errmsg = nullptr;
        EXPECT_EQ(cifs_idmap_ids_to_sids(plugin.handle, &ids[3], 1, sids), -1);
        EXPECT_EQ(plugin.message(), "Invalid CIFS_UXID_TYPE value");
        EXPECT_EQ(sids[0].revision, 0);
    });
}

}  // namespace
