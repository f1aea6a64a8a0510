// Negative entries and search markers: how they are built, the keys that
// find markers, the negative entries of failed name lookups, and the
// removal of a paged search's page markers.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/cachebind_fixture.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

const Guid kGivenGuid("a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");

using CacheMarkers = CacheBindingFixture;

TEST_F(CacheMarkers, NegativeObjectEdgeCases)
{
    struct Case {
        const char* what;
        bool gc;
        const char* dn;
        bool nullGuid;
        const char* reason;
        const char* expectedDN;
        const char* expectedCategory;
    };
    const Case cases[] = {
        {"plain DN", false, "CN=ann,CN=Users,DC=vexo,DC=test", true, "NotFound", "CN=ann,CN=Users,DC=vexo,DC=test",
         "CN=NotFound,CN=Schema,CN=Configuration,VEXO.TEST"},
        {"lower-case dc=", false, "cn=ann,dc=vexo,dc=test", false, "NotFound", "cn=ann,dc=vexo,dc=test",
         "CN=NotFound,CN=Schema,CN=Configuration,VEXO.TEST"},
        {"extended DN", false, "<GUID=a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1>;CN=ann,DC=other,DC=test", false, "NotFound",
         "CN=ann,DC=other,DC=test", "CN=NotFound,CN=Schema,CN=Configuration,OTHER.TEST"},
        {"no domain component", false, "CN=ann", true, "Group",
         "CN=VORANTIS NEGATIVE RESPONSE,CN=Group,DC=VEXO,DC=TEST", "CN=Group,CN=Schema,CN=Configuration,VEXO.TEST"},
        {"empty DN, global catalog", true, "", true, "Person", "CN=VORANTIS NEGATIVE RESPONSE,CN=Person,DC=$",
         "CN=Person,CN=Schema,CN=Configuration,$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto binding = makeBinding(c.gc ? "$" : kBindDomain);
        Guid guid = c.nullGuid ? Guid() : kGivenGuid;
        RecordCapture capture("base.bind.cache", Logger::TRACE);
        ADObject entry = binding->negativeObject(c.dn, guid, c.reason);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(guid.isNull());
        if (!c.nullGuid) {
            EXPECT_EQ(guid, kGivenGuid);
        }
        EXPECT_EQ(entry.getGuid(), guid) << "the caller's GUID is the entry's";
        EXPECT_EQ(std::string(entry["_dn"]), c.expectedDN);
        EXPECT_EQ(std::string(entry["objectCategory"]), c.expectedCategory);
        EXPECT_EQ(entry.getCategory(), c.reason);
        EXPECT_TRUE(entry["_negativeResponse"].toBool());
        EXPECT_EQ(std::string(entry["_server"]), kBindServer);
        EXPECT_EQ(entry["_AttrHash"].toUInt(), helpers.attrListId(helpers.attrListForCategory(c.reason)));
        EXPECT_EQ(capture.count(std::string("creating fake object dn=") + c.expectedDN), 1U);
    }
    // Random GUIDs differ.
    auto binding = makeBinding();
    Guid first;
    Guid second;
    binding->negativeObject("", first, "NotFound");
    binding->negativeObject("", second, "NotFound");
    EXPECT_NE(first, second);
}

TEST_F(CacheMarkers, MarkerObjectCreatesTheSearchIndexEntry)
{
    for (const bool gc : {false, true}) {
        SCOPED_TRACE(gc);
        auto binding = makeBinding(gc ? "$" : kBindDomain);
        const std::string key = binding->searchMarkerKey("(cn=ann)", "", 2, 0);
        Guid guid;
        RecordCapture capture("base.bind.cache", Logger::TRACE);
        ADObject marker = binding->markerObject(guid, "SearchMark", key);
        ASSERT_FALSE(guid.isNull());
        EXPECT_EQ(helpers.marker.peek(key), guid);
        EXPECT_EQ(marker.getGuid(), guid);
        EXPECT_FALSE(marker.attributeExists("_negativeResponse", false));
        EXPECT_EQ(std::string(marker["_vexoldapFilter"]), key);
        EXPECT_EQ(std::string(marker["_dn"]),
                  gc ? "CN=SearchMark,CN=VORANTIS MARKER,DC=$" : "CN=SearchMark,CN=VORANTIS MARKER,DC=VEXO,DC=TEST");
        EXPECT_EQ(std::string(marker["objectCategory"]),
                  gc ? "CN=_marker,CN=Schema,CN=Configuration,$" : "CN=_marker,CN=Schema,CN=Configuration,VEXO.TEST");
        EXPECT_EQ(marker.getCategory(), "_marker");
        EXPECT_EQ(std::string(marker["_server"]), kBindServer);
        EXPECT_EQ(capture.count("New marker object for " + key), 1U);
        // The same key keeps its GUID; a given GUID is kept.
        Guid again;
        EXPECT_EQ(binding->markerObject(again, "SearchMark", key).getGuid(), guid);
        Guid given = kGivenGuid;
        EXPECT_EQ(binding->markerObject(given, "SearchMark", "other key").getGuid(), kGivenGuid);
        EXPECT_TRUE(helpers.marker.peek("other key").isNull());
    }
}

TEST_F(CacheMarkers, KeyTexts)
{
    struct Case {
        bool gc;
        int scope;
        int sizeLimit;
        const char* key;
    };
    const Case cases[] = {
        {false, 0, 0, "VEXO.TEST:DC=vexo,DC=test:(cn=*):B:0"},
        {false, 1, 0, "VEXO.TEST:DC=vexo,DC=test:(cn=*):1:0"},
        {false, 2, 0, "VEXO.TEST:DC=vexo,DC=test:(cn=*):S:0"},
        {false, 7, 25, "VEXO.TEST:DC=vexo,DC=test:(cn=*):S:25"},
        {true, 0, 0, "$:DC=vexo,DC=test:(cn=*):B:0"},
        {true, 1, 3, "$:DC=vexo,DC=test:(cn=*):1:3"},
        {true, 2, 0, "$:DC=vexo,DC=test:(cn=*):S:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto binding = makeBinding(c.gc ? "$" : kBindDomain);
        EXPECT_EQ(binding->searchMarkerKey("(cn=*)", "DC=vexo,DC=test", c.scope, c.sizeLimit), c.key);
        // The description is the key without its prefix.
        const std::string key = c.key;
        EXPECT_EQ(searchDescription("DC=vexo,DC=test", "(cn=*)", c.scope, c.sizeLimit), key.substr(key.find(':') + 1));
    }
}

TEST_F(CacheMarkers, StoreNegative)
{
    struct Case {
        const char* what;
        bool connected;
        const char* attr;
        const char* value;
        bool stored;
        bool carriesAttr;
    };
    const Case cases[] = {
        {"connected, with the attribute", true, "sAMAccountName", "bob", true, true},
        {"connected, no attribute name", true, "", "bob", true, false},
        {"connected, no value", true, "sAMAccountName", "", true, false},
        {"disconnected", false, "sAMAccountName", "bob", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agent.connected = c.connected;
        auto binding = makeBinding();
        RecordCapture capture("base.bind.cache");
        const std::size_t before = fileKeys(dcFile()).size();
        ADObject entry = binding->storeNegative("Person", c.attr, c.value);
        ASSERT_TRUE(entry);
        const std::string quoted = std::string(" ") + c.attr + "=\"" + c.value + "\" (GC=0)";
        if (!c.stored) {
            EXPECT_TRUE(entry.getGuid().isNull());
            EXPECT_EQ(fileKeys(dcFile()).size(), before);
            EXPECT_EQ(capture.count("Skipping negative object because system is in disconnected mode Person" + quoted),
                      1U);
            continue;
        }
        EXPECT_EQ(capture.count("making negative response for Person" + quoted), 1U);
        ADObject cached = dcCache().fetch(entry.getGuid());
        ASSERT_TRUE(cached);
        EXPECT_EQ(fileKeys(dcFile()).size(), before + 1);
        EXPECT_EQ(cached.getCategory(), "Person");
        EXPECT_EQ(std::string(cached["_dn"]), "CN=VORANTIS NEGATIVE RESPONSE,CN=Person,DC=VEXO,DC=TEST");
        EXPECT_TRUE(cached["_negativeResponse"].toBool());
        EXPECT_EQ(cached.attributeExists("sAMAccountName", true), c.carriesAttr);
        if (c.carriesAttr) {
            EXPECT_EQ(std::string(cached["sAMAccountName"]), "bob");
        }
    }
}

class CacheMarkersFlush : public CacheBindingFixture {
protected:
    void SetUp() override
    {
        CacheBindingFixture::SetUp();
        list = boost::make_shared<PagedObjectListImpl>(nullptr, "DC=vexo,DC=test", "(objectClass=user)", nullptr, 2,
                                                       0, 100, false);
        PagedObjectListImpl::init();
    }
    // A marker object cached for key; its GUID.
    Guid plant(const std::string& key)
    {
        Guid guid = randomGuid();
        helpers.marker.plant(key, guid);
        ADObject marker(guid.toExtendedDN() + ";CN=SearchMark,CN=VORANTIS MARKER,DC=VEXO,DC=TEST");
        marker["_vexoldapFilter"] = key;
        dcCache().store(marker);
        return guid;
    }
    PagedObjectList list;
};

TEST_F(CacheMarkersFlush, PagesUpToTheLastPageMarker)
{
    auto binding = makeBinding();
    std::vector<Guid> gone;
    for (int page = 0; page <= 2; ++page)
        gone.push_back(plant(list->pageKey(page)));
    gone.push_back(plant(list->pageKey(2) + "LastPage"));
    const Guid beyond = plant(list->pageKey(3));

    RecordCapture capture("base.bind.cache", Logger::TRACE);
    binding->flushAllMarkers(list);
    for (const Guid& guid : gone)
        EXPECT_FALSE(dcCache().fetch(guid)) << guid.toHex();
    EXPECT_TRUE(dcCache().fetch(beyond)) << "the flush stops at the last page";
    // The index keeps its keys.
    EXPECT_EQ(helpers.marker.peek(list->pageKey(0)), gone[0]);
    EXPECT_EQ(capture.count("Flushing " + list->pageKey(0)), 1U);
    EXPECT_EQ(capture.count("Flushing " + list->pageKey(2) + ":LastPage"), 1U);
    EXPECT_EQ(capture.count("Found the last page marker, ending flush"), 1U);
    EXPECT_EQ(capture.count("Flushing " + list->pageKey(3)), 0U);
    // Looked up without creating anything.
    for (const std::string& asked : helpers.takeMarkerAsks())
        EXPECT_NE(asked.find(" lookup"), std::string::npos) << asked;
}

TEST_F(CacheMarkersFlush, WithoutAPageZeroMarker)
{
    auto binding = makeBinding();
    const Guid interrupted = plant(list->pageKey(0) + "PagingInterrupted");
    const Guid pageOne = plant(list->pageKey(1));
    RecordCapture capture("base.bind.cache", Logger::TRACE);
    binding->flushAllMarkers(list);
    EXPECT_FALSE(dcCache().fetch(interrupted));
    EXPECT_TRUE(dcCache().fetch(pageOne));
    EXPECT_EQ(capture.count("Flushing " + list->pageKey(0) + ":PagingInterrupted"), 1U);
    EXPECT_EQ(capture.count("Can't find " + list->pageKey(0) + ", considered as no more page, ending flush"), 1U);
    EXPECT_TRUE(helpers.marker.peek(list->pageKey(0)).isNull()) << "no key is made by the flush";
}

}  // namespace
}  // namespace vexo::test
