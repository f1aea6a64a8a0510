// URL resolution pieces that need no settings files and no DNS server: the
// "gc" scheme test, the SRV answer reader, the weighted order and the
// argument errors.
#include "binding/ldapext/urlresolve.h"

#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using lx::detail::SrvTarget;

struct GcRow {
    const char* url;
    int gc;
};

TEST(LdapextUrlResolve, GlobalCatalogUrls)
{
    const GcRow rows[] = {
        {"gc://", 1},         {"GC://dc1.example.test", 1}, {"<URL:gc://dc1:3268/>", 1}, {"<gc://x>", 1},
        {"ldap://", 0},       {"ldaps://gc", 0},            {"cldap://", 0},             {"gc:/x", 0},
        {"gcx://", 0},        {"", 0},                      {nullptr, 0},
    };
    for (const GcRow& row : rows)
        EXPECT_EQ(lx::detail::ldap_is_gc_url(row.url), row.gc) << (row.url != nullptr ? row.url : "(null)");
}

TEST(LdapextUrlResolve, ArgumentErrors)
{
    std::string out = "kept";
    EXPECT_EQ(lx::detail::tolvenor_url_parse("ldap://", nullptr), -9);
    EXPECT_EQ(lx::detail::kset_setting_name(7, &out), -9);
    EXPECT_EQ(lx::detail::kset_setting_name(-1, &out), -9);
    EXPECT_EQ(lx::detail::get_dc_from_dcpairlist(nullptr, &out), -9);
    EXPECT_EQ(lx::detail::ldap_site_domain2hostlist(nullptr, nullptr, false, 1, &out), -9);
    EXPECT_EQ(lx::detail::ldap_site_domain2hostlist("example.test", nullptr, false, 3, &out), -9);
    EXPECT_EQ(lx::detail::ldap_domain2hostlist("example.test", nullptr), -9);
    EXPECT_EQ(lx::detail::srv_hostlist("", &out), -9);
    EXPECT_EQ(out, "kept");
}

TEST(LdapextUrlResolve, ResolverCodesAsOptionResults)
{
    const std::pair<int, int> rows[] = {{1, LDAP_NO_MEMORY}, {2, LDAP_PARAM_ERROR}, {5, LDAP_PARAM_ERROR},
                                        {10, LDAP_PARAM_ERROR}, {11, 11}, {-9, -9}, {52, 52}};
    for (const auto& [code, result] : rows)
        EXPECT_EQ(lx::detail::urlErrorToOption(code), result) << code;
}

// A DNS answer with the given SRV records (the target written as labels,
// "" as the root name).
std::vector<unsigned char> srvAnswer(const std::vector<SrvTarget>& records)
{
    std::vector<unsigned char> m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<unsigned char>(records.size()),
                                    0, 0, 0, 0};
    auto name = [&m](const std::string& text) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t dot = text.find('.', start);
            if (dot == std::string::npos)
                dot = text.size();
            m.push_back(static_cast<unsigned char>(dot - start));
            m.insert(m.end(), text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        m.push_back(0);
    };
    auto u16 = [&m](unsigned v) {
        m.push_back(static_cast<unsigned char>(v >> 8));
        m.push_back(static_cast<unsigned char>(v));
    };
    name("_ldap._tcp.example.test");
    u16(33);
    u16(1);
    for (const SrvTarget& r : records) {
        m.push_back(0xc0);  // the question's name
        m.push_back(12);
        u16(33);
        u16(1);
        m.insert(m.end(), {0, 0, 0, 60});
        const std::size_t length = m.size();
        u16(0);
        u16(r.priority);
        u16(r.weight);
        u16(r.port);
        name(r.target);
        const std::size_t rdlen = m.size() - length - 2;
        m[length] = static_cast<unsigned char>(rdlen >> 8);
        m[length + 1] = static_cast<unsigned char>(rdlen);
    }
    return m;
}

TEST(LdapextUrlResolve, SrvAnswerKeepsUsableRecords)
{
    const auto answer = srvAnswer({{0, 10, 389, "dc1.example.test"},
                                   {1, 0, 0, "dc2.example.test"},
                                   {0, 5, 3268, ""},
                                   {2, 0, 636, "dc3.example.test"}});
    std::vector<SrvTarget> records;
    ASSERT_EQ(lx::detail::srv_answer_records(answer.data(), static_cast<int>(answer.size()), &records), 0);
    EXPECT_EQ(lx::detail::srv_item_list(records), "dc1.example.test:389 dc3.example.test:636");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].weight, 10);
    EXPECT_EQ(records[1].priority, 2);
}

TEST(LdapextUrlResolve, SrvAnswerWithoutUsableRecords)
{
    const std::vector<std::vector<unsigned char>> answers = {
        srvAnswer({{0, 10, 0, "dc1.example.test"}, {0, 10, 389, ""}}),
        srvAnswer({}),
        {0x12, 0x34, 0x81},
    };
    for (const auto& answer : answers) {
        std::vector<SrvTarget> records;
        EXPECT_EQ(lx::detail::srv_answer_records(answer.data(), static_cast<int>(answer.size()), &records), 52);
        EXPECT_TRUE(records.empty());
    }
    // Cut inside the last record.
    auto cut = srvAnswer({{0, 10, 389, "dc1.example.test"}});
    cut.resize(cut.size() - 4);
    std::vector<SrvTarget> records;
    EXPECT_EQ(lx::detail::srv_answer_records(cut.data(), static_cast<int>(cut.size()), &records), 52);
}

TEST(LdapextUrlResolve, WeightedOrderFollowsTheShares)
{
    const std::uint64_t seed = vexo::test::testSeed();
    SCOPED_TRACE(vexo::test::seedNote(seed));
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(seed % 2147483646 + 1));
    const std::vector<SrvTarget> given = {
        {1, 100, 389, "late.example.test"},
        {0, 10, 389, "a.example.test"},
        {0, 30, 389, "b.example.test"},
        {0, 60, 389, "c.example.test"},
    };
    constexpr int kRuns = 3000;
    std::map<std::string, int> first;
    for (int i = 0; i < kRuns; ++i) {
        std::vector<SrvTarget> records = given;
        lx::detail::srv_order(records, random);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records.back().target, "late.example.test");
        ++first[records.front().target];
    }
    const std::pair<const char*, double> shares[] = {
        {"a.example.test", 0.10}, {"b.example.test", 0.30}, {"c.example.test", 0.60}};
    for (const auto& [target, share] : shares)
        EXPECT_NEAR(static_cast<double>(first[target]) / kRuns, share, 0.05) << target;
}

}  // namespace
