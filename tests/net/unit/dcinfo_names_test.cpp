// Service-type names and texts and the DCInfo record.
#include "discovery/dcinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TypeRow {
    int type;
    const char* name;
    const char* message;
};

class ServiceTypeNames : public testing::TestWithParam<TypeRow> {};

TEST_P(ServiceTypeNames, BothColumns)
{
    const auto& row = GetParam();
    EXPECT_EQ(vexo::ServiceTypeToString(row.type), row.name);
    EXPECT_EQ(vexo::serviceTypeName(row.type), row.message);
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceTypeNames,
                         testing::Values(TypeRow{0, "LDAP", "LDAP"}, TypeRow{1, "GC", "GC"}, TypeRow{2, "KDC", "KDC"},
                                         TypeRow{3, "KPASSWD", "KPasswd"}, TypeRow{4, "SMB", "SMB"},
                                         TypeRow{5, "NTP", "NTP"}, TypeRow{6, "", "Unknown"},
                                         TypeRow{7, "", "Unknown"}, TypeRow{-1, "", "Unknown"}));

TEST(BlockedServicesText, WordsInTypeOrder)
{
    vexo::DCInfo dc;
    EXPECT_EQ(vexo::blockedServicesText(dc), "");
    dc.blockedServices = 0x08;
    EXPECT_EQ(vexo::blockedServicesText(dc), " KPasswd");
    dc.blockedServices = 0x20 | 0x01 | 0x10;
    EXPECT_EQ(vexo::blockedServicesText(dc), " LDAP SMB NTP");
    dc.blockedServices = 0x3F;
    EXPECT_EQ(vexo::blockedServicesText(dc), " LDAP GC KDC KPasswd SMB NTP");
    dc.blockedServices = 0xC0;  // no service owns these bits
    EXPECT_EQ(vexo::blockedServicesText(dc), "");
}

struct ConvertRow {
    const char* textIn;
    int typeIn;
    const char* textOut;
    int typeOut;
};

class ConvertServiceType : public testing::TestWithParam<ConvertRow> {};

TEST_P(ConvertServiceType, ConvertsTheWayTheArgumentsAsk)
{
    const auto& row = GetParam();
    std::string text = row.textIn;
    int type = row.typeIn;
    vexo::convertServiceType(text, type);
    EXPECT_EQ(text, row.textOut);
    EXPECT_EQ(type, row.typeOut);
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertServiceType,
                         testing::Values(ConvertRow{"kpasswd", -1, "kpasswd", 3}, ConvertRow{"KpAsSwD", -1, "KpAsSwD", 3},
                                         ConvertRow{"ntp", -1, "ntp", 5}, ConvertRow{"LDAPS", -1, "LDAPS", -1},
                                         ConvertRow{"GC", 4, "GC", 4}, ConvertRow{"", 0, "LDAP", 0},
                                         ConvertRow{"", 3, "KPASSWD", 3}, ConvertRow{"", 6, "", 6},
                                         ConvertRow{"", -1, "", -1}));

TEST(DCInfoRecord, StartValuesAndCopy)
{
    vexo::DCInfo dc;
    EXPECT_FALSE(dc.up.load());
    EXPECT_EQ(dc.flags, 0u);
    EXPECT_EQ(dc.blockedServices, 0u);
    EXPECT_EQ(dc.ntVersion, 0u);
    dc.up = true;
    dc.name = "dc1.example.test";
    dc.flags = vexo::DCInfo::FLAG_GC | vexo::DCInfo::FLAG_TIMESERV;
    dc.clientSite = "Branch";
    const vexo::DCInfo copy(dc);
    EXPECT_TRUE(copy.up.load());
    EXPECT_EQ(copy.name, dc.name);
    EXPECT_EQ(copy.flags, 0x44u);
    EXPECT_EQ(copy.clientSite, "Branch");
    EXPECT_EQ(vexo::serviceBit(vexo::SERVICE_KPASSWD), 0x08u);
    EXPECT_EQ(vexo::serviceBit(6), 0u);
}

}  // namespace
