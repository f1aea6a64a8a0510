// The AIX and HP-UX extended user attribute tables.
#include <gtest/gtest.h>

#include "objecthelper/extattr.h"
#include "runtime/error_util.h"

namespace vexo::test {
namespace {

TEST(ExtAttr, TablesHoldEveryEntryInByteOrder)
{
    EXPECT_EQ(aixUserAttrTable().size(), 88u);
    EXPECT_EQ(hpuxUserAttrTable().size(), 27u);
    EXPECT_EQ(aixUserAttrTable().cacheNames().front(), "_System");
    EXPECT_EQ(hpuxUserAttrTable().cacheNames().front(), "_Hpux_u_exp");
    EXPECT_EQ(aixUserAttrTable().cacheNames().back(), "_Utocount");
    for (const ExtAttrTable* table : {&aixUserAttrTable(), &hpuxUserAttrTable()}) {
        for (const auto& [key, def] : table->entries())
            EXPECT_EQ(key, def.key);
    }
}

TEST(ExtAttr, LookupsByCacheNameAndKey)
{
    const ExtAttrTable& aix = aixUserAttrTable();
    EXPECT_EQ(aix.keyOf("_Tty"), "aix.ttys");
    const ExtAttrDef& ttys = aix.entry("aix.ttys");
    EXPECT_EQ(ttys.kind, String);
    EXPECT_EQ(ttys.multiValued, 1);
    EXPECT_EQ(ttys.localOnly, 0);
    EXPECT_EQ(ttys.defaultValue, "ALL");
    EXPECT_EQ(aix.keyOf("_Nothing"), "");
    EXPECT_EQ(aix.keyOf("_MinUpperrAlpha"), "aix.minupperalpha");
    EXPECT_EQ(aix.keyOf("_MaxEXpired"), "aix.maxexpired");
    EXPECT_EQ(aix.keyOf("_Core_namng"), "aix.core_naming");
    try {
        hpuxUserAttrTable().entry("hpux.u_exp");
        FAIL() << "no exception";
    } catch (const NotFoundException& error) {
        EXPECT_STREQ(error.what(), "No such attribute 'hpux.u_exp'");
    }
}

TEST(ExtAttr, KindsFlagsAndDefaults)
{
    struct Row {
        const char* key;
        int32_t kind;
        int multi;
        int local;
        const char* def;
    };
    const Row rows[] = {
        {"aix.SYSTEM", String, 0, 1, "kiv_no_default"}, {"aix.admin", Boolean, 0, 0, "false"},
        {"aix.admgroups", String, 1, 0, ""},            {"aix.umask", Integer, 0, 0, "22"},
        {"aix.maxage", Integer, 0, 1, "kiv_no_default"}, {"aix.usrenv", String, 1, 1, "kiv_no_default"},
    };
    for (const Row& row : rows) {
        const ExtAttrDef& def = aixUserAttrTable().entry(row.key);
        EXPECT_EQ(def.kind, row.kind) << row.key;
        EXPECT_EQ(def.multiValued, row.multi) << row.key;
        EXPECT_EQ(def.localOnly, row.local) << row.key;
        EXPECT_EQ(def.defaultValue, row.def) << row.key;
    }
    const ExtAttrDef& exp = hpuxUserAttrTable().entry("hpu.u_exp");
    EXPECT_EQ(exp.vexoName, "_Hpux_u_exp");
    EXPECT_EQ(exp.kind, Integer);
    EXPECT_EQ(exp.localOnly, 1);
}

TEST(ExtAttr, DefaultEntryAndReplacingAdd)
{
    const ExtAttrDef plain;
    EXPECT_EQ(plain.kind, String);
    EXPECT_EQ(plain.defaultValue, "kiv_no_default");
    ExtAttrTable table;
    table.addInt("x.a", "_A", true, false);
    table.addBool("x.a", "_B", "true", true);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.entry("x.a").vexoName, "_B");
    EXPECT_EQ(table.entry("x.a").kind, Boolean);
    EXPECT_EQ(table.entry("x.a").multiValued, 0);
}

}  // namespace
}  // namespace vexo::test
