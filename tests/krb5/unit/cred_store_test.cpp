// The credential store: expiry by the test clock, one entry per uid, lazy
// removal, and the deep copy's rollback when any of its steps fails.
#include "krb5/cred_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "krb5/cred_store_clock.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/kcm/crafted_creds.h"

namespace {

using vexo::CredStore;
using vexo::test::CraftedCreds;

std::atomic<int64_t> g_now{0};
int64_t testClock() { return g_now.load(); }

class CredStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 0;
        vexo::setCredStoreClock(&testClock);
        ASSERT_EQ(krb5_init_context(&context), 0);
    }
    void TearDown() override
    {
        vexo::setCredStoreClock(nullptr);
        krb5_free_context(context);
    }

    // The client name of the uid's entry, "" when find answers false.
    std::string foundClient(CredStore& store, uint32_t uid)
    {
        krb5_creds out{};
        if (!store.find(uid, &out))
            return "";
        char* name = nullptr;
        krb5_unparse_name(context, out.client, &name);
        std::string text = name;
        krb5_free_unparsed_name(context, name);
        krb5_free_cred_contents(context, &out);
        return text;
    }

    krb5_context context = nullptr;
};

TEST_F(CredStoreTest, EntryLivesExactlyItsLifetime)
{
    CredStore store(60);
    CraftedCreds alice(context, "alice", "R.TEST", 100000);
    store.add(1000, alice.creds);
    g_now = 60;
    EXPECT_EQ(foundClient(store, 1000), "alice@R.TEST");
    g_now = 61;
    EXPECT_EQ(foundClient(store, 1000), "");
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(CredStoreTest, SecondAddForUidReplacesTheFirst)
{
    CredStore store(60);
    CraftedCreds first(context, "first", "R.TEST", 100000);
    CraftedCreds second(context, "second", "R.TEST", 100000);
    store.add(1000, first.creds);
    store.add(1000, second.creds);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(foundClient(store, 1000), "second@R.TEST");
}

TEST_F(CredStoreTest, AddDropsExpiredEntriesOfOthers)
{
    CredStore store(60);
    CraftedCreds a(context, "a", "R.TEST", 100000);
    store.add(1000, a.creds);
    store.add(1002, a.creds);
    g_now = 61;
    store.add(1001, a.creds);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(foundClient(store, 1001), "a@R.TEST");
}

TEST_F(CredStoreTest, FindWithoutDestinationLeavesExpiredEntries)
{
    CredStore store(60);
    CraftedCreds a(context, "a", "R.TEST", 100000);
    store.add(1000, a.creds);
    g_now = 500;
    EXPECT_FALSE(store.find(1000, nullptr));
    EXPECT_EQ(store.size(), 1u);
    // A find for an unknown uid still sweeps.
    krb5_creds out{};
    EXPECT_FALSE(store.find(4242, &out));
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(CredStoreTest, CopyIsDeep)
{
    CredStore store(60);
    {
        CraftedCreds a(context, "a", "R.TEST", 100000);
        store.add(7, a.creds);
    }  // the source is gone
    krb5_creds out{};
    ASSERT_TRUE(store.find(7, &out));
    EXPECT_EQ(std::string(out.ticket.data, out.ticket.length), "crafted-ticket-bytes");
    EXPECT_EQ(out.keyblock.length, 32u);
    krb5_free_cred_contents(context, &out);
}

// Each step of the copy fails in turn; the library's own calls do the
// rest, so LeakSanitizer sees whatever the rollback forgot.
std::atomic<int> g_failAt{0};
std::atomic<int> g_call{0};
bool failNow() { return ++g_call == g_failAt.load(); }

krb5_error_code principalStep(krb5_context c, krb5_const_principal in, krb5_principal* out)
{
    return failNow() ? ENOMEM : krb5_copy_principal(c, in, out);
}
krb5_error_code keyStep(krb5_context c, const krb5_keyblock* in, krb5_keyblock* out)
{
    return failNow() ? ENOMEM : krb5_copy_keyblock_contents(c, in, out);
}
krb5_error_code addressStep(krb5_context c, krb5_address* const* in, krb5_address*** out)
{
    return failNow() ? ENOMEM : krb5_copy_addresses(c, in, out);
}
krb5_error_code dataStep(krb5_context c, const krb5_data* in, krb5_data** out)
{
    return failNow() ? ENOMEM : krb5_copy_data(c, in, out);
}
krb5_error_code authdataStep(krb5_context c, krb5_authdata* const* in, krb5_authdata*** out)
{
    return failNow() ? ENOMEM : krb5_copy_authdata(c, in, out);
}
const vexo::CredCopySteps FAILING{principalStep, keyStep, addressStep, dataStep, authdataStep};

TEST_F(CredStoreTest, EveryFailedCopyStepRaisesAndLeavesNothing)
{
    CraftedCreds full(context, "a", "R.TEST", 100000);
    // Give every owned part something to copy.
    krb5_address address{KV5M_ADDRESS, ADDRTYPE_INET, 4, reinterpret_cast<krb5_octet*>(const_cast<char*>("\x7f\0\0\1"))};
    krb5_address* addresses[] = {&address, nullptr};
    krb5_authdata ad{KV5M_AUTHDATA, 128, 3, reinterpret_cast<krb5_octet*>(const_cast<char*>("pac"))};
    krb5_authdata* authdata[] = {&ad, nullptr};
    char second[] = "second";
    krb5_creds source = full.creds;
    source.addresses = addresses;
    source.authdata = authdata;
    source.second_ticket.data = second;
    source.second_ticket.length = 6;

    CredStore store(60, FAILING);
    store.add(1, source);  // nothing fails yet (g_failAt 0)
    for (int step = 1; step <= 7; ++step) {
        SCOPED_TRACE(step);
        g_call = 0;
        g_failAt = step;
        try {
            store.add(1000, source);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), ENOMEM);
            EXPECT_EQ(std::string(e.what()), std::string("krb5_copy_cred_contents:") + error_message(ENOMEM));
        }
        EXPECT_EQ(store.size(), 1u);  // uid 1 only
        g_call = 0;
        krb5_creds out{};
        EXPECT_THROW(store.find(1, &out), KerberosException);
    }
    g_failAt = 0;
    krb5_creds out{};
    ASSERT_TRUE(store.find(1, &out));
    ASSERT_NE(out.authdata, nullptr);
    EXPECT_EQ(out.authdata[0]->ad_type, 128);
    EXPECT_EQ(std::string(out.second_ticket.data, out.second_ticket.length), "second");
    krb5_free_cred_contents(context, &out);
}

}  // namespace
