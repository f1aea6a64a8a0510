// Category, change comparisons, the image writer, copies, merges and dumps.
#include <gtest/gtest.h>

#include <sstream>

#include "adobject/adobject.h"
#include "lrpc_test_util.h"
#include "runtime/error_util.h"

using namespace vexo;

namespace {

class MorePaths : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { m_fast = std::make_unique<test::FastSwitch>(GetParam()); }
    std::unique_ptr<test::FastSwitch> m_fast;
};

ADObject categoryObject(const std::string& cn, const std::string& dn, const std::string& display) {
    ADObject o(dn);
    o["objectCategory"] = "CN=" + cn + ",CN=Schema,CN=Configuration,DC=x";
    if (!display.empty()) o["displayName"] = display;
    return o;
}

struct CategoryRow {
    const char* cn;
    const char* dn;
    const char* display;
    const char* category;
};

TEST_P(MorePaths, CategoryTable) {
    std::vector<CategoryRow> rows = {
        {"Person", "CN=u,DC=x", "", "Person"},
        {"Group", "CN=g,DC=x", "", "Group"},
        {"Container", "CN=z,DC=x", "$VexoZoneVersion3", "_zone"},
        {"Organizational-Unit", "OU=z,DC=x", "$VexoComputerZoneVersion1", "_zone"},
        {"Container", "CN=m,DC=x", "$VexoAutomountMapVersion1", "automountMap"},
        {"Container", "cn=auto.master,cn=nismaps,CN=z,DC=x", "", "automountMap"},
        {"Container", "cn=x,cn=auto.master,cn=nismaps,DC=x", "", "Container"},
        {"Organizational-Unit", "OU=plain,DC=x", "", "Container"},
        {"Class-Store", "cn=e,cn=auto.master,cn=nismaps,DC=x", "", "automount"},
        {"Class-Store", "CN=h,CN=hosts,CN=nismaps,DC=x", "", "ipHost"},
        {"Class-Store", "CN=h,DC=x", "$VexoHostVersion1", "ipHost"},
        {"Class-Store", "CN=h,DC=x", "$VexoHostVersion1x", "Class-Store"},
        {"Class-Store", "CN=h,DC=x", "$VexoAutomountVersion1", "automount"},
        {"Class-Store", "CN=n,CN=netgroup,CN=nismaps,DC=x", "", "NisNetgroup"},
        {"Class-Store", "CN=n,CN=netmasks,CN=nismaps,DC=x", "", "IpNetmask"},
        {"Class-Store", "CN=p,DC=x", "$VexoPrinterVersion1", "sunPrinter"},
        {"ms-DS-Az-Admin-Manager", "CN=a,DC=x", "", "msDS-AzAdminManager"},
        {"ms-ds-az-role", "CN=a,DC=x", "", "msDS-AzRole"},
        {"Service-Connection-Point", "CN=s,DC=x", "$VexoLocalUserVersion1", "LocalUser"},
        {"Service-Connection-Point", "CN=s,DC=x", "$VexoLocalGroupVersion1", "LocalGroup"},
        {"Service-Connection-Point", "CN=s,DC=x", "", "Service-Connection-Point"},
    };
    for (const CategoryRow& row : rows) {
        ADObject o = categoryObject(row.cn, row.dn, row.display);
        EXPECT_EQ(o.getCategory(), row.category) << row.cn << " " << row.dn;
        EXPECT_TRUE(o.attributes().at("_objectCategory").m_dirty);
    }
}

TEST_P(MorePaths, CategoryIsRememberedAndEmptyNotStored) {
    ADObject o = categoryObject("Person", "CN=u,DC=x", "");
    EXPECT_EQ(o.getCategory(), "Person");
    o["objectCategory"] = "CN=Group,CN=Schema,DC=x";
    EXPECT_EQ(o.getCategory(), "Person");
    for (const char* oc : {"no marker", "CN=NoComma"}) {
        ADObject p(std::string("CN=u"));
        p["objectCategory"] = oc;
        EXPECT_EQ(p.getCategory(), "");
        EXPECT_FALSE(p.attributeExists("_objectCategory", true));
    }
    ADObject none;
    EXPECT_EQ(none.getCategory(), "");
    ADObject noDn;
    noDn["objectCategory"] = "CN=Person,CN=Schema";
    EXPECT_THROW(noDn.getCategory(), SystemException);
}

TEST_P(MorePaths, UsnChangedTruthTable) {
    struct Row {
        const char* mine;
        const char* theirs;
        bool changed;
    } rows[] = {{"", "", true}, {"5", "", true}, {"", "5", true}, {"5", "6", true}, {"5", "5", false}};
    for (const Row& row : rows) {
        ADObject a, b;
        b["cn"] = "b";
        if (*row.mine) a["uSNChanged"] = row.mine;
        if (*row.theirs) b["uSNChanged"] = row.theirs;
        EXPECT_EQ(a.usnChanged(b), row.changed) << row.mine << "/" << row.theirs;
    }
    ADObject a;
    a["uSNChanged"] = "5";
    EXPECT_TRUE(a.usnChanged(ADObject(static_cast<ADObjectImpl*>(nullptr))));
    EXPECT_TRUE(a.usnChanged(ADObject()));
}

TEST_P(MorePaths, AttributeEquals) {
    ADObject a, b;
    EXPECT_TRUE(a.attributeEquals(b, "mail", true));
    EXPECT_FALSE(a.attributeEquals(b, "mail", false));
    a["mail"] = "m";
    EXPECT_FALSE(a.attributeEquals(b, "mail", true));
    b["mail"] = ADValues{"m", "other"};
    EXPECT_TRUE(a.attributeEquals(b, "mail", false));
}

TEST_P(MorePaths, ExtendedUsnChangedTruthTable) {
    ADObject ext;
    ext.setGuid(Guid(std::string("00112233445566778899aabbccddeeff")));
    ext["uSNChanged"] = "10";
    ADObject obj;
    obj["cn"] = "o";
    EXPECT_TRUE(obj.extendedUsnChanged(ext, true));
    obj["_extendedObjUSN00112233445566778899aabbccddeeff"] = "10";
    EXPECT_FALSE(obj.extendedUsnChanged(ext, true));
    ext["uSNChanged"] = "11";
    EXPECT_TRUE(obj.extendedUsnChanged(ext, true));
    EXPECT_TRUE(obj.extendedUsnChanged(ADObject(), true));

    ADObject other;
    other["cn"] = "x";
    EXPECT_FALSE(obj.extendedUsnChanged(other, false));  // no _ObjectExtended
    other["_ObjectExtended"] = ADValues{"aa", "bb"};
    other["_extendedObjUSNaa"] = "1";
    other["_extendedObjUSNbb"] = "2";
    obj["_extendedObjUSNaa"] = "1";
    EXPECT_TRUE(obj.extendedUsnChanged(other, false));
    obj["_extendedObjUSNbb"] = "2";
    EXPECT_FALSE(obj.extendedUsnChanged(other, false));
}

TEST_P(MorePaths, WriterExactBytes) {
    ADObject o;
    o.setAcquired(0x01020304);
    o.setGuid(Guid(std::string("00112233445566778899aabbccddeeff")));
    o.setUsn(0x0102030405060708LL);
    o["cn"] = "x";
    EXPECT_EQ(o.serializedSize(), 49u);
    const std::string bytes = test::bytesOf(*o.getSerialized());
    const std::string expected = std::string("\x04\x03\x02\x01", 4) +
                                 std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16) +
                                 std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + std::string(4, '\0') +
                                 std::string("\x01\0\0\0\x28\0\0\0\x8c\x01\0\x80\x01\0\0\0\x01\0\0\0x", 21);
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(o.attributes().at("cn").m_serialized);

    ADObject empty;
    ADSerializer* s = empty.getSerialized();
    EXPECT_EQ(s->size(), 36u);
    EXPECT_EQ(s->getCount(), 0u);
    ADObject back = test::objectOver(test::bytesOf(*s));
    back.deserialize();
    EXPECT_TRUE(back.attributes().empty());

    ADObject oc;
    oc["objectClass"] = "user";
    EXPECT_EQ(oc.getSerialized()->size(), 36u + 4 + 12);
}

TEST_P(MorePaths, WriterRoundTrips) {
    std::vector<std::function<void(ADObject&)>> fills = {
        [](ADObject&) {},
        [](ADObject& o) { o["cn"] = "x"; },
        [](ADObject& o) {
            o["objectClass"] = ADValues{"top", "person", "organizationalPerson", "user"};
            o["member"] = ADValues{"CN=a,DC=x", "CN=b,DC=x", ""};
            o["objectSid"] = std::string("\x01\x05\0\0\0\0\0\x05", 8);
            o["zz-unknown"] = ADValues{};
            o["_passwordHash"] = std::string(32, '\xff');
        },
        [](ADObject& o) {
            for (int i = 0; i < 300; ++i) o["attr" + std::to_string(i)] = std::to_string(i * 7);
        },
    };
    for (auto& fill : fills) {
        ADObject o;
        fill(o);
        o.setIndexed(true);
        const std::string bytes = test::bytesOf(*o.getSerialized());
        ADObject back = test::objectOver(bytes);
        for (const auto& [name, attribute] : o.attributes()) {
            EXPECT_EQ(back[name].m_values, attribute.m_values) << name;
        }
        back.deserialize();
        EXPECT_EQ(back.attributes().size(), o.attributes().size());
        EXPECT_TRUE(back.isIndexed());
        EXPECT_EQ(test::bytesOf(*back.getSerialized()), bytes);
    }
}

TEST_P(MorePaths, GetSerializedReuseAndRebuild) {
    ADObject src;
    src["cn"] = "x";
    src["sn"] = "y";
    ADObject o = test::objectOver(test::bytesOf(*src.getSerialized()));
    o["cn"];
    ADSerializer* first = o.getSerialized();
    EXPECT_EQ(o.getSerialized(), first);
    EXPECT_TRUE(o.isDeserialized());
    EXPECT_EQ(o.attributes().size(), 2u);
    o["sn"] = "z";
    ADSerializer* second = o.getSerialized();
    EXPECT_EQ(second->findEntry("sn") != nullptr, true);
    ADObject back = test::objectOver(test::bytesOf(*second));
    EXPECT_EQ(back["sn"].m_values, ADValues{"z"});

    ADObject usn;
    usn["uSNChanged"] = "12345";
    EXPECT_EQ(usn.getSerialized()->getUsn(), 12345);
    EXPECT_EQ(usn.getUsn(), 12345);
    ADObject keep;
    keep.setUsn(9);
    keep["uSNChanged"] = "12345";
    EXPECT_EQ(keep.getSerialized()->getUsn(), 9);
}

TEST_P(MorePaths, MergeMissing) {
    ADObject target, source;
    target["_AttrHash"] = ADValues{"b", "a"};
    target["cn"] = "mine";
    source["_AttrHash"] = ADValues{"c", "a"};
    source["cn"] = "theirs";
    source["sn"] = "s";
    source["empty"] = ADValues{};
    ADObject cached = test::objectOver(test::bytesOf(*source.getSerialized()));
    target.mergeMissing(cached);
    EXPECT_EQ(target["_AttrHash"].m_values, (ADValues{"a", "b", "c"}));
    EXPECT_EQ(target["cn"].m_values, ADValues{"mine"});
    EXPECT_EQ(target["sn"].m_values, ADValues{"s"});
    EXPECT_TRUE(target["sn"].m_dirty);
    EXPECT_TRUE(cached.isDeserialized());
    target.mergeMissing(target);
    EXPECT_EQ(target["_AttrHash"].m_values, (ADValues{"a", "b", "c"}));
}

TEST_P(MorePaths, CloneOwnsItsImage) {
    ADObject src;
    src["cn"] = "x";
    src["sn"] = "y";
    src.setSID("S-1-5-32-544");
    ADObject o = test::objectOver(test::bytesOf(*src.getSerialized()));
    o["_SID"];
    o.getSID();
    ADObject c = o.clone();
    EXPECT_NE(c.get(), o.get());
    EXPECT_NE(c.serializer()->buffer(), o.serializer()->buffer());
    EXPECT_EQ(c.getSID().toString(), "S-1-5-32-544");
    const std::string before = test::bytesOf(*o.serializer());
    EXPECT_EQ(c.removeAttribute("sn"), 1);
    EXPECT_EQ(test::bytesOf(*o.serializer()), before);
    EXPECT_EQ(getStringAttr(o, "sn", ""), "y");
}

TEST_P(MorePaths, AnObjectStillInItsImageIsNotEmpty) {
    EXPECT_TRUE(isEmptyObject(ADObject(static_cast<ADObjectImpl*>(nullptr))));
    EXPECT_TRUE(isEmptyObject(ADObject()));
    ADObject src = categoryObject("Group", "CN=g,DC=x", "");
    // As the cache hands it out: nothing read from the image yet.
    ADObject cached = test::objectOver(test::bytesOf(*src.getSerialized()));
    ASSERT_TRUE(cached.attributes().empty());
    EXPECT_FALSE(isEmptyObject(cached));
    EXPECT_EQ(cached.getCategory(), "Group");
}

TEST_P(MorePaths, CopyByNames) {
    test::AdRecords records;
    ADObject src(std::string("CN=s,DC=x"));
    src.setGuid(Guid(std::string("00112233445566778899aabbccddeeff")));
    src["cn"] = "s";
    src["MixedCase"] = "m";
    src["_server"] = "dc1";
    src["_SID"] = "S-1-5-32-544";
    src["notCopied"] = "n";
    const char* names[] = {"cn", "mixedcase", "absent", nullptr};
    ADObject copy = src.copy(names);
    EXPECT_EQ(copy.getDN(), "CN=s,DC=x");
    EXPECT_EQ(copy.getGuid(), src.getGuid());
    EXPECT_EQ(copy["cn"].m_values, ADValues{"s"});
    EXPECT_EQ(copy.attributes().at("mixedcase").m_values, ADValues{"m"});
    EXPECT_EQ(getStringAttr(copy, "_server", ""), "dc1");
    EXPECT_EQ(getStringAttr(copy, "_SID", ""), "S-1-5-32-544");
    EXPECT_FALSE(copy.attributeExists("notCopied", false));
    EXPECT_EQ(records.count("copy attribute mixedcase not found"), 1u);
    EXPECT_EQ(records.count("copy attribute absent not found"), 1u);
    EXPECT_EQ(records.count("copy attribute cn not found"), 0u);
    EXPECT_FALSE(copy.isIndexed());
    EXPECT_EQ(copy.getUsn(), 0);
}

TEST_P(MorePaths, ObjectDump) {
    ADObject o;
    std::ostringstream empty;
    o.dump(empty);
    EXPECT_EQ(empty.str(), "null ADObject\n");
    o["cn"] = ADValues{"a", "b"};
    o["_passwordHash"].add(std::string(16, 's'), false, true);
    o.setAcquired(0);
    std::ostringstream out;
    o.dump(out);
    const time_t zero = 0;
    EXPECT_EQ(out.str(), "ADObject: <GUID=" + std::string(32, '0') + ">\nAcquired: " + std::string(ctime(&zero)) +
                             "IsIndexed: No\nDeserialized data:\n_passwordHash(s):<hidden 16 bytes>\ncn(d):a,b\n");
    ADObject image = test::objectOver(test::bytesOf(*o.getSerialized()));
    image["cn"];
    std::ostringstream partial;
    image.dump(partial);
    EXPECT_NE(partial.str().find("Deserialized data:\ncn(s):a,b\nSerialized Data\n"), std::string::npos);
    EXPECT_NE(partial.str().find("  _passwordHash(s):<hidden 16 bytes>\n"), std::string::npos);
}

TEST_P(MorePaths, AssertTrueDoesNothing) {
    test::AdRecords records;
    ADObject o;
    o.ADObjAssert(true, "x", "f.cpp", 1);
    EXPECT_TRUE(records.records().empty());
}

INSTANTIATE_TEST_SUITE_P(Gofast, MorePaths, ::testing::Values(1, 0));

}  // namespace
