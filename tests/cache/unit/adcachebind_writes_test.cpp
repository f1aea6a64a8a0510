// The caching binding's writes (the cached copy expired or dropped, the
// failure records by the controller's writability), children and connect
// (the agent's start-up and credentials first, a TGT the controller cannot
// decrypt).
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/adcachebind.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/cachebind_fixture.h"
#include "tests/net/scripted_adbinding.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

constexpr const char* kWriteDN = "CN=bob,CN=Users,DC=vexo,DC=test";
const Guid kWriteGuid("e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e3");
// The ping reply's flags of a writable controller, and without the
// writable bit.
constexpr uint32_t kWritableFlags = 0x1FD;
constexpr uint32_t kReadOnlyFlags = 0x1FD & ~0x100u;

class ADCacheBindingWrites : public CacheBindingFixture {
protected:
    ADObject cachedCopy()
    {
        ADObject copy(kWriteGuid.toExtendedDN() + ";" + kWriteDN);
        copy["description"] = "cached";
        copy["_server"] = kBindServer;
        dcCache().store(copy);
        return copy;
    }
    static ADObject entry() { return ADObject(kWriteGuid.toExtendedDN() + ";" + kWriteDN); }
};

// The five writes by name.
const std::vector<std::pair<std::string, std::function<void(ADCacheBinding&)>>>& writes()
{
    static const std::vector<std::pair<std::string, std::function<void(ADCacheBinding&)>>> all = {
        {"add", [](ADCacheBinding& b) { b.add(ADObject(kWriteDN)); }},
        {"rename", [](ADCacheBinding& b) { b.rename(ADObject(kWriteDN), "robert"); }},
        {"update", [](ADCacheBinding& b) { b.update(ADObject(kWriteDN), -1); }},
        {"remove", [](ADCacheBinding& b) { b.remove(ADObject(kWriteDN), false); }},
        {"move", [](ADCacheBinding& b) { b.move(ADObject(kWriteDN), "OU=Moved,DC=vexo,DC=test"); }},
    };
    return all;
}

TEST_F(ADCacheBindingWrites, UpdateExpiresTheCachedCopy)
{
    auto binding = makeBinding();
    cachedCopy();
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    ADObject changed = entry();
    changed["description"] = "changed";
    binding->update(changed, -1);
    ASSERT_EQ(directory->calls("update").size(), 1U);
    ADObject cached = dcCache().fetch(kWriteGuid);
    ASSERT_TRUE(cached);
    const int64_t expires = cached["_ObjectExpireTime"].toInt64();
    EXPECT_GE(expires, before);
    EXPECT_LE(expires, static_cast<int64_t>(std::time(nullptr)));
    EXPECT_EQ(std::string(cached["description"]), "cached") << "only the expiry changes";
    // An object without a GUID has no cached copy to mark.
    binding->update(ADObject(kWriteDN), -1);
    EXPECT_EQ(directory->calls("update").size(), 2U);
}

TEST_F(ADCacheBindingWrites, RemoveAndMoveLeaveNoRecord)
{
    auto binding = makeBinding();
    for (const char* operation : {"remove", "move"}) {
        SCOPED_TRACE(operation);
        cachedCopy();
        ASSERT_TRUE(dcCache().fetch(kWriteGuid));
        if (std::string(operation) == "remove")
            binding->remove(entry(), false);
        else
            binding->move(entry(), "OU=Moved,DC=vexo,DC=test");
        EXPECT_FALSE(dcCache().fetch(kWriteGuid));
        const std::vector<std::string> keys = fileKeys(dcFile());
        EXPECT_EQ(std::find(keys.begin(), keys.end(), kWriteGuid.toHex()), keys.end());
        EXPECT_TRUE(helpers.ad.indexOf(kWriteDN).isNull()) << "the index keys go with the record";
    }
    // add and rename leave the cache alone.
    cachedCopy();
    binding->add(ADObject(kWriteDN));
    binding->rename(entry(), "robert");
    EXPECT_TRUE(dcCache().fetch(kWriteGuid));
}

TEST_F(ADCacheBindingWrites, FailureLevelFollowsTheControllersWritability)
{
    struct Case {
        const char* what;
        uint32_t flags;
        bool lookupFails;
        int code;
        const char* level;       // of the failure's record; nullptr: none
        bool unableToGetDCInfo;  // INFO "Unable to get DCInfo ..." first
    };
    const Case cases[] = {
        {"writable controller", kWritableFlags, false, 50, "WARN", false},
        {"read-only controller", kReadOnlyFlags, false, 50, "INFO", false},
        {"writability unknown", kWritableFlags, true, 50, "WARN", true},
        {"server unavailable", kWritableFlags, true, 51, nullptr, false},
        {"server down", kWritableFlags, false, -1, nullptr, false},
    };
    for (const Case& c : cases) {
        for (const auto& [name, write] : writes()) {
            SCOPED_TRACE(std::string(c.what) + ": " + name);
            directory = std::make_shared<Directory>();
            auto binding = makeBinding();
            plantController(kBindServer, "127.0.0.1", c.flags, "vexo.test");
            directory->failWritability(c.lookupFails);
            // -1 is tried twice.
            directory->fail(name, Failure::ldap(c.code));
            directory->fail(name, Failure::ldap(c.code));
            RecordCapture capture("base.bind.cache");
            try {
                write(*binding);
                ADD_FAILURE() << "the write did not fail";
            } catch (const LDAPException& error) {
                EXPECT_EQ(error.rc(), c.code) << "re-thrown unchanged";
            }
            const std::vector<std::string> records = RecordCapture::take();
            std::vector<std::string> ours;
            for (const std::string& record : records) {
                if (record.find("base.bind.cache") != std::string::npos)
                    ours.push_back(record);
            }
            if (c.level == nullptr) {
                EXPECT_TRUE(ours.empty()) << ours.front();
                continue;
            }
            ASSERT_EQ(ours.size(), c.unableToGetDCInfo ? 2U : 1U);
            if (c.unableToGetDCInfo) {
                EXPECT_EQ(ours[0].rfind("INFO", 0), 0U) << ours[0];
                EXPECT_NE(ours[0].find("Unable to get DCInfo for server dc1.vexo.test: no DC information for "
                                       "dc1.vexo.test"),
                          std::string::npos)
                    << ours[0];
            }
            const std::string& failure = ours.back();
            EXPECT_EQ(failure.rfind(c.level, 0), 0U) << failure;
            const std::string text = "LDAP " + name + ": threw unexpected exception: " + name +
                                     " : scripted failure " + std::to_string(c.code);
            EXPECT_NE(failure.find(text), std::string::npos) << failure;
        }
    }
}

TEST_F(ADCacheBindingWrites, FailedWriteLeavesTheCacheAlone)
{
    auto binding = makeBinding();
    plantController(kBindServer, "127.0.0.1", kWritableFlags, "vexo.test");
    for (const char* operation : {"update", "remove", "move"}) {
        SCOPED_TRACE(operation);
        cachedCopy();
        directory->fail(operation, Failure::ldap(50));
        const std::string name = operation;
        EXPECT_THROW(
            {
                if (name == "update")
                    binding->update(entry(), -1);
                else if (name == "remove")
                    binding->remove(entry(), false);
                else
                    binding->move(entry(), "OU=Moved,DC=vexo,DC=test");
            },
            LDAPException);
        ADObject cached = dcCache().fetch(kWriteGuid);
        ASSERT_TRUE(cached);
        EXPECT_FALSE(cached.attributeExists("_ObjectExpireTime", false));
    }
}

TEST_F(ADCacheBindingWrites, FailureRecordsCarryTheOperationsName)
{
    auto binding = makeBinding();
    plantController(kBindServer, "127.0.0.1", kWritableFlags, "vexo.test");
    ShowFunctionNames names;
    RecordCapture capture("base.bind.cache");
    directory->fail("rename", Failure::ldap(50));
    EXPECT_THROW(binding->rename(entry(), "x"), LDAPException);
    EXPECT_EQ(capture.count("\"rename()\" LDAP rename: threw unexpected exception: "), 1U);
}

TEST_F(ADCacheBindingWrites, ChildrenLogsUnexpectedFailuresAtDebug)
{
    for (const int code : {50, 51}) {
        SCOPED_TRACE(code);
        directory = std::make_shared<Directory>();
        auto binding = makeBinding();
        directory->fail("children", Failure::ldap(code));
        RecordCapture capture("base.bind.cache");
        EXPECT_THROW(binding->children(ADObject(kWriteDN), nullptr), LDAPException);
        const std::vector<std::string> records =
            capture.matching("LDAP children: threw unexpected exception: children : scripted failure");
        EXPECT_EQ(records.size(), code == 50 ? 1U : 0U);
        if (!records.empty()) {
            EXPECT_EQ(records[0].rfind("DEBUG", 0), 0U) << records[0];
        }
    }
    auto binding = makeBinding();
    EXPECT_TRUE(binding->children(ADObject(kWriteDN), nullptr)->empty());
}

using ADCacheBindingConnect = CacheBindingFixture;

TEST_F(ADCacheBindingConnect, StartUpAndCredentialsBeforeTheConnection)
{
    auto binding = makeBinding();
    binding->connect("", "");
    EXPECT_EQ(agent.calls, (std::vector<std::string>{"postStart", "getInitCreds 1 1 0"}));
    EXPECT_EQ(directory->calls("connect").size(), 1U);
    EXPECT_TRUE(binding->isConnected());
}

TEST_F(ADCacheBindingConnect, FailingStartUpOrCredentialsStopTheConnect)
{
    struct Case {
        bool postStartFails;
        std::vector<std::string> calls;
    };
    const Case cases[] = {{false, {"postStart", "getInitCreds 1 1 0"}}, {true, {"postStart"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.postStartFails);
        agent.calls.clear();
        agent.postStartFailure.reset();
        agent.initCredsFailure.reset();
        if (c.postStartFails)
            agent.postStartFailure = KRB5_KDC_UNREACH;
        else
            agent.initCredsFailure = KRB5_KDC_UNREACH;
        directory = std::make_shared<Directory>();
        auto binding = makeBinding();
        RecordCapture capture("base.bind.cache");
        try {
            binding->connect("", "");
            ADD_FAILURE() << "connected";
        } catch (const KerberosException& error) {
            EXPECT_EQ(error.rc(), static_cast<int>(KRB5_KDC_UNREACH));
        }
        EXPECT_EQ(agent.calls, c.calls);
        EXPECT_TRUE(directory->calls("connect").empty()) << "the base connect does not run";
        const std::string what = c.postStartFails ? "postStart" : "getInitCreds";
        EXPECT_EQ(capture.count("postStart/getInitCreds threw: " + what + " : scripted failure"), 1U);
    }
}

TEST_F(ADCacheBindingConnect, UndecryptableTgtAsksForANewOne)
{
    struct Case {
        long code;
        bool reacquire;
    };
    for (const Case c : {Case{KRB5KRB_AP_ERR_BAD_INTEGRITY, true}, Case{KRB5KDC_ERR_PREAUTH_FAILED, false}}) {
        SCOPED_TRACE(c.code);
        agent.calls.clear();
        directory = std::make_shared<Directory>();
        auto binding = makeBinding();
        directory->fail("connect", Failure::kerberos(c.code));
        RecordCapture capture("base.bind.cache");
        try {
            binding->connect("", "");
            ADD_FAILURE() << "connected";
        } catch (const KerberosException& error) {
            EXPECT_EQ(error.rc(), static_cast<int>(c.code)) << "re-thrown";
        }
        std::vector<std::string> expected = {"postStart", "getInitCreds 1 1 0"};
        if (c.reacquire)
            expected.push_back("setReacquireTGT");
        EXPECT_EQ(agent.calls, expected);
        EXPECT_EQ(capture.count("Failed to acquire ldap service ticket using TGT, could be KRBTGT password changed. "
                                "Set force to reacquire TGT in background."),
                  c.reacquire ? 1U : 0U);
    }
    // The library's own constant, -1765328353.
    EXPECT_EQ(static_cast<int>(KRB5KRB_AP_ERR_BAD_INTEGRITY), -1765328353);
}

}  // namespace
}  // namespace vexo::test
