// The agent's PAC update: which attributes go to the cache merge, in order,
// for each set of options; the validation setting and the enforced check
// (a scripted controller check in place of NETLOGON); the walk over a
// ticket's authorization data; the password times in the log; TGT end
// times past 2038.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/pac_check.h"
#include "discovery/netstate.h"
#include "krb5/aduser.h"
#include "krb5/pac.h"
#include "objecthelper/pac_update.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/krb5/unit/pac_builder.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

// The scripted controller and the recording cache merge.
struct Recorded {
    uint32_t status = 0;
    std::vector<std::string> checkedDomains;
    std::vector<std::vector<std::string>> merges;
    std::vector<bool> updateOnly;
};
Recorded& recorded()
{
    static Recorded r;
    return r;
}
uint32_t scriptedCheck(const std::string& domain, const std::string&)
{
    recorded().checkedDomains.push_back(domain);
    return recorded().status;
}
void recordingMerge(VexoCache&, ADObject&, const std::vector<std::string>& names, bool updateOnly)
{
    recorded().merges.push_back(names);
    recorded().updateOnly.push_back(updateOnly);
}

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(VEXO_PAC_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A decoded ticket whose authorization data are the given elements.
class HandTicket {
public:
    explicit HandTicket(const std::vector<std::pair<krb5_authdatatype, std::string>>& elements)
    {
        m_bytes.reserve(elements.size());
        for (const auto& [type, bytes] : elements) {
            m_bytes.push_back(bytes);
            krb5_authdata element{};
            element.magic = KV5M_AUTHDATA;
            element.ad_type = type;
            m_elements.push_back(element);
        }
        for (std::size_t i = 0; i < m_elements.size(); ++i) {
            m_elements[i].length = static_cast<unsigned int>(m_bytes[i].size());
            m_elements[i].contents = reinterpret_cast<krb5_octet*>(m_bytes[i].data());
            m_list.push_back(&m_elements[i]);
        }
        m_list.push_back(nullptr);
        m_part.authorization_data = m_list.data();
        m_ticket.enc_part2 = &m_part;
        holder.reset(nullptr, &m_ticket);
    }
    ~HandTicket() { holder.reset(nullptr, nullptr); }
    TicketHolder holder;

private:
    std::vector<std::string> m_bytes;
    std::vector<krb5_authdata> m_elements;
    std::vector<krb5_authdata*> m_list;
    krb5_enc_tkt_part m_part{};
    krb5_ticket m_ticket{};
};

class UserAuthPac : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        recorded() = Recorded();
        m_check = setPacCheck(&scriptedCheck);
        m_merge = setPacMerge(&recordingMerge);
        property("krb5.pac.validation", "");
        ADAgent& made = agent();
        made.domain = "VEXO.TEST";
    }
    void TearDown() override
    {
        setPacCheck(m_check);
        setPacMerge(m_merge);
        NetworkState::threadContext().inBulkFetch = false;
        NetworkState::threadContext().setShellInProgress = false;
        AgentFixture::TearDown();
    }
    static ADObject user(const std::string& dn = "CN=alice,CN=Users,DC=vexo,DC=test")
    {
        ADObject made;
        made["_dn"] = dn;
        made["sAMAccountName"] = "alice";
        return made;
    }
    static PacInfo plainPac()
    {
        const std::string bytes = fixture("plain.pac");
        PacInfo info;
        parsePacBytes(bytes.data(), bytes.size(), info);
        return info;
    }

private:
    PacCheck m_check = nullptr;
    PacMerge m_merge = nullptr;
};

const std::vector<std::string> GROUPS = {"_groupSidListPkinit", "_groupSidListPkinitExpireTime",
                                         "_updateMembershipNeeded"};
const std::vector<std::string> TIMES = {"pwdLastSet", "_minPwdAge", "_maxPwdAge", "_maxPwdAgeDisplay"};
const std::vector<std::string> RIGHTS = {"_PartialUserInfo",        "_SysRights",   "_SysRightsAcquired",
                                         "_SysRightsFromUserGroups", "_LoginShell",  "_UserRealShell",
                                         "_ZoneVisible"};
const std::vector<std::string> MEMBERSHIP = {"_groupSidList", "_MembershipAcquired"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(UserAuthPac, ChangedAttributesFollowTheOptions)
{
    struct Row {
        const char* what;
        bool updateGroups;
        bool pkinit;
        uint32_t op;
        bool synthetic;
        bool bulkFetch;
        bool shellInProgress;
        bool partial;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"plain", false, false, OP_NONE, false, false, false, false, joined({TIMES, RIGHTS, MEMBERSHIP})},
        {"groups", true, false, OP_NONE, false, false, false, false, joined({GROUPS, TIMES, RIGHTS, MEMBERSHIP})},
        {"groups+pkinit+update", true, true, OP_UPDATE, false, false, false, false,
         joined({GROUPS, TIMES, RIGHTS, MEMBERSHIP, {"_MSPAMTGTExpireTime"}})},
        {"delete", false, false, OP_DELETE, false, false, false, false,
         joined({TIMES, RIGHTS, MEMBERSHIP, {"_MSPAMTGTExpireTime"}})},
        {"invalid op", false, false, 7, false, false, false, false, joined({TIMES, RIGHTS, MEMBERSHIP})},
        {"synthetic", false, false, OP_NONE, true, false, false, false,
         joined({TIMES, {"description"}, RIGHTS, MEMBERSHIP})},
        {"bulkFetch", true, false, OP_NONE, false, true, false, false, joined({GROUPS, TIMES, MEMBERSHIP})},
        {"set-shell in progress", false, false, OP_NONE, false, false, true, false, joined({TIMES, MEMBERSHIP})},
        {"partial", false, false, OP_NONE, false, false, false, true, joined({TIMES, RIGHTS, MEMBERSHIP})},
    };
    const PacInfo info = plainPac();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        recorded() = Recorded();
        NetworkState::threadContext().inBulkFetch = row.bulkFetch;
        NetworkState::threadContext().setShellInProgress = row.shellInProgress;
        ADObject target = user(row.synthetic ? "CN=alice,CN=Foreign User,CN=One Way Trust,DC=vexo,DC=test"
                                             : "CN=alice,CN=Users,DC=vexo,DC=test");
        target["_SysRightsFromUserGroups"] = true;
        target["_MSPAMTGTExpireTime"] = static_cast<int64_t>(5);
        if (row.partial)
            target["_PartialUserInfo"] = true;
        CacheOps ops = 7;
        agent().updateUserFromPAC(target, info, true, row.updateGroups, row.pkinit, row.op, 1900000000, ops);
        NetworkState::threadContext().inBulkFetch = false;
        NetworkState::threadContext().setShellInProgress = false;
        ASSERT_EQ(recorded().merges.size(), 1u);
        EXPECT_EQ(recorded().merges[0], row.expected);
        EXPECT_TRUE(recorded().updateOnly[0]);
        EXPECT_EQ(entryValue(target, "pwdLastSet"), "133400000000000000");
        EXPECT_EQ(entryValue(target, "_maxPwdAge"), "9223372036854775807");
        EXPECT_EQ(target.attributeExists("description", true), row.synthetic);
        if (row.synthetic) {
            EXPECT_EQ(entryValue(target, "description"), "Alice \xC3\x84melie");
        }
        if (row.updateGroups) {
            EXPECT_EQ(target["_groupSidList"].size(), info.groupSids.size());
            EXPECT_EQ(target.attributeExists("_groupSidListPkinit", true), row.pkinit);
            if (row.pkinit) {
                EXPECT_EQ(target["_groupSidListPkinit"].m_values, target["_groupSidList"].m_values);
                EXPECT_EQ(entryValue(target, "_groupSidListPkinitExpireTime"), "1900000000");
            }
        } else {
            EXPECT_FALSE(target.attributeExists("_groupSidList", false));
        }
        const bool refreshed = std::find(row.expected.begin(), row.expected.end(), "_SysRights") != row.expected.end();
        EXPECT_EQ(target.attributeExists("_PartialUserInfo", false), row.partial && !refreshed);
        if (row.op == OP_UPDATE) {
            EXPECT_EQ(entryValue(target, "_MSPAMTGTExpireTime"), "1900000000");
        } else if (row.op == OP_DELETE) {
            EXPECT_FALSE(target.attributeExists("_MSPAMTGTExpireTime", false));
        } else {
            EXPECT_EQ(entryValue(target, "_MSPAMTGTExpireTime"), "5");
        }
    }
}

TEST_F(UserAuthPac, NoMergeWithoutTheWriteBit)
{
    ADObject target = user();
    CacheOps ops = 5;
    agent().updateUserFromPAC(target, plainPac(), true, true, false, OP_NONE, 0, ops);
    EXPECT_TRUE(recorded().merges.empty());
    EXPECT_EQ(entryValue(target, "pwdLastSet"), "133400000000000000") << "the object itself is updated";
}

TEST_F(UserAuthPac, ModeSetting)
{
    const std::pair<const char*, int> rows[] = {{"Enforced", 2}, {"ENFORCED", 2}, {"enforced", 2}, {"enabled", 1},
                                                {"Enabled", 1},  {"yes", 0},      {"", 0},         {"disabled", 0}};
    for (const auto& [value, mode] : rows) {
        property("krb5.pac.validation", value);
        EXPECT_EQ(getPacValidationMode(), mode) << value;
    }
    EXPECT_STREQ(pacValidationModeName(0), "disabled");
    EXPECT_STREQ(pacValidationModeName(1), "enabled");
    EXPECT_STREQ(pacValidationModeName(2), "enforced");
    EXPECT_STREQ(pacValidationModeName(3), "unknown");
}

TEST_F(UserAuthPac, ValidationByModeAndSkip)
{
    struct Row {
        const char* mode;
        bool skip;
        uint32_t status;
        size_t checks;
        bool raises;
    };
    const Row rows[] = {
        {"disabled", false, 0xC000006D, 0, false}, {"yes", false, 0xC000006D, 0, false},
        {"enabled", false, 0xC000006D, 1, false},  {"enabled", true, 0xC000006D, 0, false},
        {"enforced", false, 0, 1, false},          {"Enforced", false, 0xC000006D, 1, true},
        {"enforced", true, 0xC000006D, 0, false},
    };
    const PacInfo info = plainPac();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.skip ? " skip" : ""));
        recorded() = Recorded();
        recorded().status = row.status;
        property("krb5.pac.validation", row.mode);
        ADObject target = user();
        const std::string before = [&] {
            std::ostringstream dump;
            target.dump(dump);
            return dump.str();
        }();
        PacUpdateOptions options;
        options.SkipValidation = row.skip;
        CacheOps ops = 7;
        if (row.raises) {
            try {
                agent().validatePACAndUpdateUser(target, info, options, ops);
                ADD_FAILURE() << "no exception";
            } catch (const BaseException& error) {
                EXPECT_EQ(error.rc(), 1042);
                EXPECT_STREQ(error.what(), "KDC failed to validate the PAC checksum.");
            }
            std::ostringstream after;
            target.dump(after);
            EXPECT_EQ(after.str(), before) << "the user is untouched";
            EXPECT_TRUE(recorded().merges.empty());
        } else {
            agent().validatePACAndUpdateUser(target, info, options, ops);
            EXPECT_EQ(recorded().merges.size(), 1u);
        }
        EXPECT_EQ(recorded().checkedDomains.size(), row.checks);
        if (row.checks != 0) {
            EXPECT_EQ(recorded().checkedDomains[0], "VEXO.TEST");
        }
    }
}

TEST_F(UserAuthPac, TheFirstGoodElementOfTheFirstTenIsUsed)
{
    const std::string good = wrapAuthData(fixture("plain.pac"));
    const std::string broken = wrapAuthData(std::string("\x01\x02", 2));
    PacUpdateOptions options;
    options.updateGroups = true;
    CacheOps ops = 7;
    {
        RecordCapture capture("base.adagent.user");
        HandTicket ticket({{KRB5_AUTHDATA_IF_RELEVANT, broken}, {KRB5_AUTHDATA_IF_RELEVANT, good}});
        ADObject target = user();
        agent().parsePACInfo(target, ticket.holder, options, ops);
        EXPECT_EQ(recorded().merges.size(), 1u);
        EXPECT_EQ(target["_groupSidList"].size(), 6u);
        EXPECT_EQ(RecordCapture::count("Failed to decode or update user from PAC[0]: "), 1u);
    }
    {
        // Ten elements of another type, then a good PAC: never read.
        recorded() = Recorded();
        RecordCapture capture("base.adagent.user");
        std::vector<std::pair<krb5_authdatatype, std::string>> elements(10, {KRB5_AUTHDATA_ETYPE_NEGOTIATION, "x"});
        elements.push_back({KRB5_AUTHDATA_IF_RELEVANT, good});
        HandTicket ticket(elements);
        ADObject target = user();
        agent().parsePACInfo(target, ticket.holder, options, ops);
        EXPECT_TRUE(recorded().merges.empty());
        EXPECT_FALSE(target.attributeExists("_groupSidList", false));
        EXPECT_EQ(RecordCapture::count(
                      "Got to end of auth data without finding a good PAC for CN=alice,CN=Users,DC=vexo,DC=test"),
                  1u);
    }
    {
        // No ticket, or no authorization data: nothing changes.
        RecordCapture capture("base.adagent.user");
        TicketHolder none;
        ADObject target = user();
        agent().parsePACInfo(target, none, options, ops);
        EXPECT_EQ(RecordCapture::count("Can't parse PAC for CN=alice,CN=Users,DC=vexo,DC=test.  No authorization "
                                       "data in ticket."),
                  1u);
    }
}

TEST_F(UserAuthPac, EnforcedRefusalLeavesTheWalkAtOnce)
{
    property("krb5.pac.validation", "enforced");
    recorded().status = 0xC000006D;
    const std::string good = wrapAuthData(fixture("plain.pac"));
    HandTicket ticket({{KRB5_AUTHDATA_IF_RELEVANT, good}, {KRB5_AUTHDATA_IF_RELEVANT, good}});
    ADObject target = user();
    PacUpdateOptions options;
    CacheOps ops = 7;
    try {
        agent().parsePACInfo(target, ticket.holder, options, ops);
        ADD_FAILURE() << "no exception";
    } catch (const BaseException& error) {
        EXPECT_EQ(error.rc(), 1042);
    }
    EXPECT_EQ(recorded().checkedDomains.size(), 1u) << "the second element is not tried";
}

TEST_F(UserAuthPac, TimesInTheLogAndEndTimesPast2038)
{
    RecordCapture capture("base.adagent.user");
    const PacInfo info = plainPac();
    ADObject target = user();
    PacUpdateOptions options;
    options.PACTktExpTimeOp = OP_UPDATE;
    options.tktExpTime = static_cast<uint32_t>(2147483648u + 10u);
    CacheOps ops = 7;
    agent().validatePACAndUpdateUser(target, info, options, ops);
    EXPECT_EQ(entryValue(target, "_MSPAMTGTExpireTime"), "2147483658");
    EXPECT_EQ(RecordCapture::count("tktExpTime: 2147483658 (justUpdate=true"), 1u);
    const std::vector<std::string> times = RecordCapture::matching("User CN=alice,CN=Users,DC=vexo,DC=test: password times: last ");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_NE(times[0].find(", max MAXINT64"), std::string::npos) << times[0];
    EXPECT_EQ(ticketEndTime(static_cast<int32_t>(0x8000000A)), 2147483658LL);
}

}  // namespace
}  // namespace vexo::test
