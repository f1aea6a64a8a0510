#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "adobject/adobject.h"
#include "lrpc_test_util.h"
#include "runtime/error_util.h"

using namespace vexo;
using vexo::test::ImageBytes;

namespace {

const char* const GUID_HEX = "00112233445566778899aabbccddeeff";
const char* const SID_HEX = "010500000000000515000000010000000200000003000000e8030000";
const char* const SID_TEXT = "S-1-5-21-1-2-3-1000";

// An image with cn, description (inline value), objectClass (two coded values).
std::string sampleImage() {
    ADObject o;
    o["cn"] = "x";
    o["description"] = "hello";
    o["objectClass"] = ADValues{"top", "user"};
    o["zeta"] = ADValues{};
    return test::bytesOf(*o.getSerialized());
}

class ObjectPaths : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { m_fast = std::make_unique<test::FastSwitch>(GetParam()); }
    std::unique_ptr<test::FastSwitch> m_fast;
};

TEST_P(ObjectPaths, DefaultObjectIsNotEmptyHandle) {
    ADObject o;
    EXPECT_TRUE(static_cast<bool>(o));
    EXPECT_EQ(o.extendedDN(), "(null ADObject)");
    o["cn"] = "a";
    EXPECT_THROW(o.extendedDN(), SystemException);  // no "_dn" value
    EXPECT_THROW(o.getDN(), SystemException);
    o["_dn"] = "CN=a";
    EXPECT_EQ(o.extendedDN(), "<GUID=" + std::string(32, '0') + ">;CN=a");
}

TEST_P(ObjectPaths, EmptyHandleRaisesNullAdobject) {
    ADObject none(static_cast<ADObjectImpl*>(nullptr));
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(none.extendedDN(), "(null ADObject)");
    std::vector<std::function<void()>> ops = {
        [&] { none["cn"]; },
        [&] { none.attributeExists("cn", false); },
        [&] { none.removeAttribute("cn"); },
        [&] { none.getSID(); },
        [&] { none.deserialize(); },
        [&] { none.getCategory(); },
        [&] { none.getSerialized(); },
        [&] { none.clone(); },
        [&] { none.dumpSerialized(); },
        [&] { getStringAttr(none, "cn", ""); },
        [&] { ADObject().mergeMissing(none); },
    };
    for (auto& op : ops) {
        try {
            op();
            ADD_FAILURE();
        } catch (const SystemException& e) {
            EXPECT_STREQ(e.what(), "Null adobject");
            EXPECT_EQ(e.rc(), 0);
        }
    }
    std::ostringstream out;
    none.dump(out);
    EXPECT_EQ(out.str(), "null ADObject\n");
}

TEST_P(ObjectPaths, CanonicalNames) {
    ADObject o;
    o["SAMACCOUNTNAME"] = "bob";
    EXPECT_EQ(&o["SAMACCOUNTNAME"], &o["sAMAccountName"]);
    EXPECT_EQ(o.attributes().count("sAMAccountName"), 1u);
    EXPECT_FALSE(o.attributeExists("SAMACCOUNTNAME", false));
    EXPECT_TRUE(o.attributeExists("sAMAccountName", true));
    EXPECT_EQ(o["FALSE"].m_name, "False");
    o["myAttr"] = "1";
    o["MYATTR"] = "2";
    EXPECT_EQ(o.attributes().size(), 4u);
    EXPECT_EQ(getStringAttr(o, "SAMACCOUNTNAME", "def"), "bob");
}

TEST_P(ObjectPaths, AbsentNameLeavesEmptyEntryOnlyThroughOperator) {
    ADObject o;
    o["absentName"];
    EXPECT_TRUE(o.attributeExists("absentName", false));
    EXPECT_FALSE(o.attributeExists("absentName", true));
    ADObject p;
    EXPECT_EQ(getStringAttr(p, "other", "def"), "def");
    EXPECT_EQ(getIntAttr(p, "other", 7), 7);
    EXPECT_EQ(p.attributes().count("other"), GOFAST1 ? 1u : 0u);
}

TEST_P(ObjectPaths, DnConstructor) {
    ADObject plain(std::string("CN=a,DC=x"));
    EXPECT_EQ(plain.getDN(), "CN=a,DC=x");
    EXPECT_TRUE(plain.isDeserialized());
    EXPECT_TRUE(plain.getSID().isNull());

    ADObject ext(std::string("<GUID=") + GUID_HEX + ">;<SID=" + SID_HEX + ">;CN=b,DC=x");
    EXPECT_EQ(ext.getDN(), "CN=b,DC=x");
    EXPECT_EQ(ext.getGuid().toHex(), GUID_HEX);
    EXPECT_EQ(getStringAttr(ext, "_SID", ""), SID_TEXT);
    EXPECT_EQ(ext.extendedDN(), std::string("<GUID=") + GUID_HEX + ">;<SID=" + SID_HEX + ">;CN=b,DC=x");

    ADObject empty{std::string()};
    EXPECT_THROW(empty.getDN(), SystemException);
    EXPECT_THROW(ADObject(std::string("<SID=") + SID_HEX + ">;CN=c"), BadDataException);
}

TEST_P(ObjectPaths, SidIsRemembered) {
    ADObject o;
    o["_SID"] = SID_TEXT;
    EXPECT_EQ(o.getSID().toString(), SID_TEXT);
    o["_SID"] = "S-1-5-32-544";
    EXPECT_EQ(o.getSID().toString(), SID_TEXT);
    o.setSID("S-1-5-32-544");
    EXPECT_EQ(o.getSID().toString(), "S-1-5-32-544");
    EXPECT_EQ(getStringAttr(o, "_SID", ""), "S-1-5-32-544");

    ADObject bad;
    bad["_SID"] = "garbage";
    EXPECT_ANY_THROW(bad.getSID());
    EXPECT_TRUE(bad.get()->m_sid.isNull());

    ADObject other;
    other["securityIdentifier"] = SID_TEXT;
    EXPECT_EQ(other.getSID().toString(), SID_TEXT);
}

TEST_P(ObjectPaths, LazyReadsFromImage) {
    ADObject o = test::objectOver(sampleImage());
    EXPECT_TRUE(o.attributeExists("description", true));
    EXPECT_TRUE(o.attributeExists("zeta", false));
    EXPECT_FALSE(o.attributeExists("zeta", true));
    EXPECT_FALSE(o.attributeExists("Description", true));
    EXPECT_TRUE(o.attributes().empty());
    std::ostringstream dumped;
    o.dump(dumped);
    EXPECT_EQ(dumped.str().find("Deserialized data:"), std::string::npos);
    EXPECT_EQ(getStringAttr(o, "description", ""), "hello");
    EXPECT_EQ(o.attributes().size(), 1u);
    EXPECT_TRUE(o.attributes().at("description").m_serialized);
    EXPECT_EQ(o["OBJECTCLASS"].m_values, (ADValues{"top", "user"}));
    EXPECT_FALSE(o.isDeserialized());
    // An empty entry hides the image's values.
    o["cn"] = std::string();
    EXPECT_FALSE(o.attributeExists("cn", true));
    o.deserialize();
    EXPECT_TRUE(o.isDeserialized());
    EXPECT_TRUE(o["cn"].empty());
    EXPECT_EQ(o.attributes().size(), 4u);
}

TEST_P(ObjectPaths, SoundEntryReadsWhileDeserializeFails) {
    ImageBytes b;
    // "cn" sound; "sn" (sorted after) claims a value past the end.
    b.header(0, 0, 0, 2).u32(44).u32(58).code(396).u32(1).inlineText("ok").code(498).u32(1).u32(500);
    ADObject o = b.object();
    EXPECT_EQ(o["cn"].m_values, ADValues{"ok"});
    ADObject p = b.object();
    try {
        p.deserialize();
        ADD_FAILURE();
    } catch (const BadDataException& e) {
        EXPECT_NE(std::string(e.what()).find("Bad length value 500 in serialized object, size:"), std::string::npos);
    }
    EXPECT_FALSE(p.isDeserialized());
    EXPECT_EQ(p.attributes().at("cn").m_values, ADValues{"ok"});
    EXPECT_EQ(p.attributes().count("sn"), 1u);
}

TEST_P(ObjectPaths, RemoveAttribute) {
    ADObject o = test::objectOver(sampleImage());
    EXPECT_EQ(o.removeAttribute("description"), 1);
    EXPECT_FALSE(o.attributeExists("description", false));
    EXPECT_EQ(o.removeAttribute("description"), 0);
    o["cn"];
    EXPECT_EQ(o.removeAttribute("cn"), 1);
    EXPECT_EQ(o.serializer()->findEntry("cn"), nullptr);
}

TEST_P(ObjectPaths, TimesWithDefaults) {
    test::AdRecords records;
    ADObject o;
    o["whenCreated"] = "19700101000100.0Z";
    o["bad"] = "soon";
    o["_hashTimestamp"] = "1234";
    EXPECT_EQ(o.getTime("whenCreated", 5), 60);
    EXPECT_EQ(o.getTime("missing", 5), 5);
    EXPECT_EQ(o.getTime("bad", 5), 5);
    EXPECT_EQ(records.count("Failed to convert attribute bad to time. Error: ADAttribute 'bad' is not a UTC time"), 1u);
    EXPECT_EQ(o.getUnixTime("_hashTimestamp", 5), 1234);
}

TEST_P(ObjectPaths, AcquiredAndIndexedReachTheHeader) {
    ADObject o = test::objectOver(sampleImage());
    o.setAcquired((int64_t(1) << 32) + 7);
    EXPECT_EQ(o.getAcquired(), (int64_t(1) << 32) + 7);
    EXPECT_EQ(o.serializer()->getAcquired(), 7u);
    o.setIndexed(true);
    EXPECT_TRUE(o.serializer()->isIndexed());
    ADObject back = test::objectOver(test::bytesOf(*o.serializer()));
    EXPECT_TRUE(back.isIndexed());
}

TEST_P(ObjectPaths, Lists) {
    ADObjectList list;
    EXPECT_TRUE(static_cast<bool>(list));
    EXPECT_FALSE(static_cast<bool>(ADObjectList(nullptr)));
    ADObject a;
    a["cn"] = "a";
    list->push_back(a);
    list->push_back(ADObject());
    std::ostringstream out;
    list.dump(out);
    EXPECT_EQ(out.str().rfind("2:null ADObject\n"), out.str().size() - 16);
    EXPECT_EQ(out.str().substr(0, 10), "1:ADObject");
}

INSTANTIATE_TEST_SUITE_P(Gofast, ObjectPaths, ::testing::Values(1, 0));

}  // namespace
