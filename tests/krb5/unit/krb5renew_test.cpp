// The renewal's expiry test over crafted caches, and its exclusion list.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "agent/krb5renew.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/kcm/crafted_creds.h"

namespace {

using vexo::test::CraftedCreds;

const time_t NEXT = 2000000000;

struct Case {
    const char* what;
    std::vector<std::pair<std::string, time_t>> tickets;  // server ("" TGT, "@R2" TGT of R2), end
    int64_t next;
    bool expected;
};

TEST(Krb5RenewExpiry, Table)
{
    const Case cases[] = {
        {"next pass 0 answers true unread", {}, 0, true},
        {"empty cache", {}, NEXT, false},
        {"end equal to next is not expiring", {{"", NEXT}}, NEXT, false},
        {"one second earlier is", {{"", NEXT - 1}}, NEXT, true},
        {"service tickets only", {{"HTTP", NEXT - 1000}}, NEXT, false},
        {"second realm's TGT ends first", {{"", NEXT + 10}, {"@R2.TEST", NEXT - 10}}, NEXT, true},
    };
    vexo::KerberosContext kerberos;
    krb5_context context = kerberos.get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vexo::KerberosCCache cache(context);
        ASSERT_EQ(krb5_cc_new_unique(context, "MEMORY", nullptr, &cache.cache), 0);
        cache.destroy = true;
        CraftedCreds owner(context, "alice", "R.TEST", NEXT);
        ASSERT_EQ(krb5_cc_initialize(context, cache.cache, owner.creds.client), 0);
        for (const auto& [server, end] : c.tickets) {
            const bool otherRealm = !server.empty() && server[0] == '@';
            CraftedCreds ticket(context, "alice", "R.TEST", end, otherRealm ? "" : server,
                                otherRealm ? server.substr(1) : "");
            ASSERT_EQ(krb5_cc_store_cred(context, cache.cache, &ticket.creds), 0);
        }
        EXPECT_EQ(vexo::tgtWillExpireBefore(context, c.next, cache, "MEMORY:test"), c.expected);
    }
}

TEST(Krb5RenewExpiry, NextPassZeroDoesNotReadTheCache)
{
    vexo::KerberosContext kerberos;
    vexo::KerberosCCache none(kerberos.get());  // no handle at all
    EXPECT_TRUE(vexo::tgtWillExpireBefore(kerberos.get(), 0, none, "FILE:/nonexistent"));
}

TEST(Krb5RenewExclusion, CaseIgnoredAndEmptyListExcludesNobody)
{
    vexo::Props().put("krb5.cache.renew.exclusion", "");
    EXPECT_FALSE(vexo::krb5renew::IsInExclusionList("alice"));
    vexo::Props().put("krb5.cache.renew.exclusion", "Alice, bob");
    EXPECT_TRUE(vexo::krb5renew::IsInExclusionList("alice"));
    EXPECT_TRUE(vexo::krb5renew::IsInExclusionList("BOB"));
    EXPECT_FALSE(vexo::krb5renew::IsInExclusionList("carol"));
    vexo::Props().put("krb5.cache.renew.exclusion", "");
}

}  // namespace
