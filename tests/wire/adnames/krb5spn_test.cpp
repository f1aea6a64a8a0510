// Service principal names split into their parts.
#include "krb5/krb5spn.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

TEST(CanonicalSpnParse, Table)
{
    struct Row {
        const char* name;
        bool valid;
        const char* service;
        const char* shortName;
        const char* domain;
        const char* realm;
    };
    const Row rows[] = {
        {"HTTP/web01.example.com@EXAMPLE.COM", true, "HTTP", "web01", "example.com", "EXAMPLE.COM"},
        {"host/web01", true, "host", "web01", "", ""},
        {"/web01", false, "", "", "", ""},
        {"web01", false, "", "", "", ""},
        {"", false, "", "", "", ""},
        {"HTTP/.example.com", true, "HTTP", ".example.com", "", ""},
        {"MSSQLSvc/db01.example.com:1433", true, "MSSQLSvc", "db01", "example.com:1433", ""},
        {"host/@REALM", true, "host", "@REALM", "", ""},
        {"host/a.b@R@S", true, "host", "a", "b", "R@S"},
        {"svc/x/y.z", true, "svc", "x/y", "z", ""},
    };
    for (const Row& row : rows) {
        const CanonicalSpn spn(row.name);
        EXPECT_EQ(spn.name, row.name);
        EXPECT_EQ(spn.valid, row.valid) << row.name;
        EXPECT_EQ(spn.service, row.service) << row.name;
        EXPECT_EQ(spn.shortPrincName, row.shortName) << row.name;
        EXPECT_EQ(spn.domain, row.domain) << row.name;
        EXPECT_EQ(spn.realm, row.realm) << row.name;
    }
}

TEST(CanonicalSpnParse, ReparseClearsEarlierParts)
{
    CanonicalSpn spn("HTTP/web01.example.com@EXAMPLE.COM");
    spn.name = "plain";
    spn.parseName();
    EXPECT_FALSE(spn.valid);
    EXPECT_EQ(spn.service, "");
    EXPECT_EQ(spn.realm, "");
    EXPECT_EQ(spn.domain, "");
    EXPECT_EQ(spn.shortPrincName, "");
}

}  // namespace
}  // namespace vexo
