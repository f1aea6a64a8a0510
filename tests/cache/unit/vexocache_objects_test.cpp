// The directory object cache's single objects: fetch and store with the
// helper's indexes, the null GUID and null handle, the alternate key, the
// attribute merge, flushing, and store failures that disable the cache.
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "tests/cache/support/cache_fixture.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/recording_helper.h"
#include "tests/runtime/record_capture.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>

namespace vexo {
namespace {

using test::fileKeys;
using test::guidHex;
using test::makeObject;
using test::RecordCapture;

// Trace records of the capture that contain text.
std::size_t traced(const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& record : RecordCapture::matching(text))
        n += record.rfind("TRACE", 0) == 0 ? 1 : 0;
    return n;
}

std::vector<std::string> withReserved(std::vector<std::string> keys)
{
    for (const std::string& key : test::reservedKeys())
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

class VexoCacheObjectTest : public test::CacheFixture {
protected:
    void SetUp() override
    {
        CacheFixture::SetUp();
        openCache();
    }
};

TEST_F(VexoCacheObjectTest, StoreThenFetchGivesAnIndexedCopyOfThisCache)
{
    for (const bool alreadyIndexed : {false, true}) {
        SCOPED_TRACE(alreadyIndexed ? "helper has it" : "helper lacks it");
        m_helper.answerIndexed(alreadyIndexed);
        const std::string guid = guidHex(0x51, alreadyIndexed ? 2 : 1);
        ADObject object = makeObject(guid, "alice");
        m_cache.store(object);
        EXPECT_EQ(object.getCache(), &m_cache);
        EXPECT_EQ(object.isIndexed(), !alreadyIndexed);
        const std::vector<std::string> expected =
            alreadyIndexed ? std::vector<std::string>{} : std::vector<std::string>{"index " + guid};
        EXPECT_EQ(m_helper.take(), expected);

        ADObject fetched = m_cache.fetch(Guid(guid));
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched.getCache(), &m_cache);
        EXPECT_EQ(fetched.isIndexed(), !alreadyIndexed);
        EXPECT_FALSE(fetched.isDeserialized());  // a hit reads the header only
        EXPECT_EQ(getStringAttr(fetched, "sAMAccountName", ""), "alice");
        EXPECT_EQ(getStringAttr(fetched, "description", ""), "object alice");
        EXPECT_EQ(getStringAttr(fetched, "_dn", ""), "CN=alice,CN=Users,DC=vexo,DC=test");
    }
    EXPECT_EQ(fileKeys(file()), withReserved({guidHex(0x51, 1), guidHex(0x51, 2)}));
    EXPECT_EQ(test::bdbVerify(file()), 0);
}

TEST_F(VexoCacheObjectTest, NullGuidAndNullHandle)
{
    RecordCapture capture("base.cache", Logger::TRACE);
    EXPECT_FALSE(m_cache.fetch(Guid()));
    EXPECT_EQ(traced("Cache miss with null guid"), 1u);

    ADObject noGuid("CN=nobody,DC=vexo,DC=test");
    m_cache.store(noGuid);
    EXPECT_EQ(traced("Cache rejected null guid"), 1u);
    m_cache.flush(Guid());
    EXPECT_EQ(fileKeys(file()), test::reservedKeys());

    ADObject null(static_cast<ADObjectImpl*>(nullptr));
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"store", [&] { m_cache.store(null); }},
        {"update", [&] { m_cache.update(null); }},
        {"flush", [&] { m_cache.flush(null); }},
        {"storeUpdateAttrs", [&] { m_cache.storeUpdateAttrs(null, {"cn"}, true); }},
    };
    for (const auto& [name, call] : writers) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const SystemException& e) {
            EXPECT_STREQ(e.what(), "Null adobject");
        }
    }
    EXPECT_FALSE(m_cache.isDisabled());
}

TEST_F(VexoCacheObjectTest, AlternateKeyNamesTheRecord)
{
    const std::string own = guidHex(0x61);
    const std::string alternate = guidHex(0x62);
    ADObject object = makeObject(own, "alt");
    object["_AltKey"] = alternate;
    m_cache.store(object);
    EXPECT_FALSE(m_cache.fetch(Guid(own)));
    ADObject fetched = m_cache.fetch(Guid(alternate));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched.getGuid().toHex(), own);
    EXPECT_EQ(fileKeys(file()), withReserved({alternate}));

    // The flush erases by the object's own GUID only.
    m_cache.flush(object);
    EXPECT_EQ(m_helper.take(), (std::vector<std::string>{"index " + own, "clearIndexes " + own}));
    EXPECT_TRUE(m_cache.fetch(Guid(alternate)));
    EXPECT_EQ(fileKeys(file()), withReserved({alternate}));
}

TEST_F(VexoCacheObjectTest, FlushRemovesRecordAndIndexKeys)
{
    const std::string guid = guidHex(0x71);
    ADObject object = makeObject(guid, "gone");
    m_cache.store(object);
    m_helper.take();
    m_cache.flush(Guid(guidHex(0x72)));  // no record: nothing
    EXPECT_TRUE(m_helper.take().empty());
    m_cache.flush(Guid(guid));
    EXPECT_EQ(m_helper.take(), std::vector<std::string>{"clearIndexes " + guid});
    EXPECT_FALSE(m_cache.fetch(Guid(guid)));
    EXPECT_EQ(fileKeys(file()), test::reservedKeys());
}

TEST_F(VexoCacheObjectTest, StoreUpdateAttrsMergesIntoTheCachedCopy)
{
    const std::string guid = guidHex(0x81);
    ADObject cached = makeObject(guid, "merge");
    cached["telephoneNumber"] = "555-0100";
    cached["mail"] = "old@vexo.test";
    m_cache.store(cached);

    for (const bool updateOnly : {true, false}) {
        SCOPED_TRACE(updateOnly ? "update" : "store");
        ADObject given = makeObject(guid, "merge");
        given["mail"] = updateOnly ? "new@vexo.test" : "newer@vexo.test";
        given["description"] = "not asked for";
        m_cache.storeUpdateAttrs(given, {"mail", "telephoneNumber"}, updateOnly);

        ADObject back = m_cache.fetch(Guid(guid));
        ASSERT_TRUE(back);
        EXPECT_EQ(getStringAttr(back, "mail", ""), updateOnly ? "new@vexo.test" : "newer@vexo.test");
        EXPECT_FALSE(back.attributeExists("telephoneNumber", false));
        EXPECT_EQ(getStringAttr(back, "description", ""), "object merge");
        EXPECT_EQ(getStringAttr(back, "sAMAccountName", ""), "merge");
    }

    // Not cached: the object is written as given.
    ADObject fresh = makeObject(guidHex(0x82), "fresh");
    m_cache.storeUpdateAttrs(fresh, {"mail"}, true);
    ADObject written = m_cache.fetch(Guid(guidHex(0x82)));
    ASSERT_TRUE(written);
    EXPECT_EQ(getStringAttr(written, "description", ""), "object fresh");
    EXPECT_FALSE(written.attributeExists("mail", false));
}

// A value taken from another cached image (the global catalog's copy, say)
// must reach this cache's record, not only its copy in memory.
TEST_F(VexoCacheObjectTest, StoreUpdateAttrsWritesValuesReadFromAnImage)
{
    const std::string guid = guidHex(0x83);
    ADObject cached = makeObject(guid, "image");
    cached["mail"] = "old@vexo.test";
    m_cache.store(cached);

    ADObject other = makeObject(guid, "image");
    other["mail"] = "from-gc@vexo.test";
    ADObject given = test::objectOverBytes(test::imageOf(other));
    m_cache.storeUpdateAttrs(given, {"mail"}, true);

    ADObject back = m_cache.fetch(Guid(guid));
    ASSERT_TRUE(back);
    EXPECT_EQ(getStringAttr(back, "mail", ""), "from-gc@vexo.test");
    const test::BdbDump dump = test::bdbDump(file());
    bool found = false;
    for (const auto& [key, value] : dump.records) {
        if (key != guid)
            continue;
        found = true;
        ADObject onDisk = test::objectOverBytes(test::bytesOfHex(value));
        EXPECT_EQ(getStringAttr(onDisk, "mail", ""), "from-gc@vexo.test");
    }
    EXPECT_TRUE(found);
}

TEST_F(VexoCacheObjectTest, StoreClosedBehindTheCacheDisablesIt)
{
    ADObject object = makeObject(guidHex(0x91), "closed");
    m_cache.store(object);
    m_helper.take();
    m_store.close();
    RecordCapture capture("base.cache", Logger::DEBUG);
    EXPECT_FALSE(m_cache.fetch(Guid(guidHex(0x91))));
    EXPECT_EQ(RecordCapture::count(file() + ": IO exception"), 1u);
    EXPECT_TRUE(m_cache.isDisabled());
    EXPECT_TRUE(NoCacheMode::isSet());
    EXPECT_EQ(access(file().c_str(), F_OK), -1);
    EXPECT_EQ(m_helper.take(), std::vector<std::string>{"clearAllIndexes"});

    // Out of service: nothing is read or written.
    m_cache.store(object);
    m_cache.update(object);
    m_cache.flush(object);
    EXPECT_FALSE(m_cache.fetch(Guid(guidHex(0x91))));
    EXPECT_EQ(access(file().c_str(), F_OK), -1);
}

// A flush whose delete the store refuses must not leave the object behind
// in service: the cache disables itself and deletes the file.
TEST_F(VexoCacheObjectTest, RefusedDeleteDisablesTheCache)
{
    const std::string guid = guidHex(0x95);
    ADObject object = makeObject(guid, "stuck");
    m_cache.store(object);
    m_store.close();
    m_store.open(file(), 0, 0600);  // read only behind the cache's back
    m_cache.flush(object);
    EXPECT_TRUE(m_cache.isDisabled());
    EXPECT_EQ(access(file().c_str(), F_OK), -1);
    EXPECT_FALSE(m_cache.fetch(Guid(guid)));
}

TEST_F(VexoCacheObjectTest, TraceTexts)
{
    RecordCapture capture("base.cache", Logger::TRACE);
    ADObject negative = makeObject(guidHex(0xa1), "missing");
    negative["_negativeResponse"] = "TRUE";
    ADObject positive = makeObject(guidHex(0xa2), "present");
    ADObjectList list;
    list->push_back(negative);
    list->push_back(positive);
    m_cache.store(list);
    EXPECT_EQ(traced("Cache store object list 2 objects"), 1u);
    EXPECT_EQ(RecordCapture::count("Cache store " + negative.extendedDN() + " : update indexes Yes"), 1u);

    m_helper.answerIndexed(true);
    positive.setIndexed(true);
    m_cache.store(positive);
    EXPECT_EQ(RecordCapture::count(" : update indexes No"), 1u);

    EXPECT_TRUE(m_cache.fetch(Guid(guidHex(0xa1))));
    EXPECT_TRUE(m_cache.fetch(Guid(guidHex(0xa2))));
    EXPECT_FALSE(m_cache.fetch(Guid(guidHex(0xa3))));
    EXPECT_EQ(traced("Cache hit with guid " + guidHex(0xa1) + " (neg)"), 1u);
    EXPECT_EQ(traced("Cache hit with guid " + guidHex(0xa2)), 1u);
    EXPECT_EQ(traced("Cache hit with guid " + guidHex(0xa2) + " (neg)"), 0u);
    EXPECT_EQ(traced("Cache miss with guid " + guidHex(0xa3)), 1u);
    EXPECT_EQ(traced("VexoCache::update: " + file() + " " + positive.extendedDN()), 2u);

    m_cache.flush(positive);
    EXPECT_EQ(traced("Cache (s)object flushed " + guidHex(0xa2) + ", CN=present,CN=Users,DC=vexo,DC=test"), 1u);

    m_cache.disable();
    RecordCapture::take();
    m_cache.fetch(Guid(guidHex(0xa1)));
    m_cache.store(positive);
    m_cache.flush(positive);
    m_cache.check();
    EXPECT_EQ(traced("VexoCache::fetch: " + file() + " nocache"), 1u);
    EXPECT_EQ(traced("VexoCache::store: " + file() + " nocache"), 1u);
    EXPECT_EQ(traced("VexoCache::flush: " + file() + " nocache"), 1u);
    EXPECT_EQ(traced("VexoCache::check: " + file() + " nocache"), 1u);
}

// A hit reads the image's header only; turning TRACE on must not make a
// damaged image fail the lookup.
TEST_F(VexoCacheObjectTest, TraceOfADamagedHitDoesNotFailTheLookup)
{
    const std::string guid = guidHex(0xa9);
    const std::string key = test::bytesOfHex(guid);
    // A header announcing 10,000 attributes, and nothing after it.
    const std::string damaged = std::string(4, '\0') + key + std::string(12, '\0') + std::string("\x10\x27\x00\x00", 4);
    m_store.store(DBData{16, const_cast<char*>(key.data())}, DBData{damaged.size(), const_cast<char*>(damaged.data())},
                  true);
    RecordCapture capture("base.cache", Logger::TRACE);
    ADObject hit = m_cache.fetch(Guid(guid));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit.getGuid().toHex(), guid);
    EXPECT_EQ(traced("Cache hit with guid " + guid), 1u);
    m_cache.flush(hit);
    EXPECT_FALSE(m_cache.fetch(Guid(guid)));
    EXPECT_FALSE(m_cache.isDisabled());
}

TEST_F(VexoCacheObjectTest, ListLookupsKeepTheOrderAndSkipMisses)
{
    for (const unsigned char n : {1, 2, 3}) {
        ADObject object = makeObject(guidHex(0xb0, n), "member" + std::to_string(n));
        m_cache.store(object);
    }
    GuidList guids;
    guids.add(Guid(guidHex(0xb0, 3))).add(Guid(guidHex(0xb0, 9))).add(Guid(guidHex(0xb0, 1)));
    ADObjectList found = m_cache.fetch(guids);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(found->front().getGuid().toHex(), guidHex(0xb0, 3));
    EXPECT_EQ(found->back().getGuid().toHex(), guidHex(0xb0, 1));

    // Texts: hexadecimal, or the display form with its first groups swapped.
    const std::string hex2 = guidHex(0xb0, 2);
    const std::string display = Guid(hex2).toString();
    ADObjectList byText = m_cache.fetch(std::list<std::string>{display, guidHex(0xb0, 8), guidHex(0xb0, 1)});
    ASSERT_EQ(byText->size(), 2u);
    EXPECT_EQ(byText->front().getGuid().toHex(), hex2);

    m_cache.flush(byText);
    EXPECT_FALSE(m_cache.fetch(Guid(hex2)));
    EXPECT_FALSE(m_cache.fetch(Guid(guidHex(0xb0, 1))));
    EXPECT_TRUE(m_cache.fetch(Guid(guidHex(0xb0, 3))));
}

// A watched record's stamp moves with every write and flush of that record
// and with the file; another record's writes leave it, and only moves of
// watched stamps move the epoch.
TEST_F(VexoCacheObjectTest, RecordStampsFollowTheirRecordAndTheFile)
{
    const std::string watchedGuid = guidHex(0x61, 1);
    ADObject watched = makeObject(watchedGuid, "marker");
    ADObject other = makeObject(guidHex(0x61, 2), "bob");
    const uint64_t first = m_cache.recordStamp(Guid(watchedGuid));
    EXPECT_NE(first, 0U);
    EXPECT_EQ(m_cache.recordStamp(Guid(watchedGuid)), first) << "asking changes nothing";
    const uint64_t epoch = m_cache.stampEpoch();

    m_cache.store(other);
    m_cache.flush(other);
    EXPECT_EQ(m_cache.recordStamp(Guid(watchedGuid)), first) << "another record";
    EXPECT_EQ(m_cache.stampEpoch(), epoch);

    std::vector<uint64_t> seen{first};
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"store", [&] { m_cache.store(watched); }},
        {"update", [&] { m_cache.update(watched); }},
        {"merge", [&] { m_cache.storeUpdateAttrs(watched, {"description"}, true); }},
        {"flush", [&] { m_cache.flush(watched); }},
        {"rebuild", [&] { ASSERT_TRUE(m_cache.flush(true)); }},
        {"disable", [&] { m_cache.disable(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const uint64_t before = m_cache.stampEpoch();
        change();
        const uint64_t now = m_cache.recordStamp(Guid(watchedGuid));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), now), 0) << "a stamp given before";
        EXPECT_NE(m_cache.stampEpoch(), before);
        seen.push_back(now);
    }

    DBStore otherStore;
    VexoCache otherCache(&otherStore);
    EXPECT_NE(otherCache.stampEpoch(), m_cache.stampEpoch());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), otherCache.recordStamp(Guid(watchedGuid))), 0);
}

}  // namespace
}  // namespace vexo
