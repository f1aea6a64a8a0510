// The caching binding's cached fetch, one table: a row gives the flags, the
// filter, the cached copy, the directory's answer and the no-cache mode,
// and expects the directory calls, the result and the cache afterwards
// (read back through VexoCache::fetch and db5.3_dump).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cache/adcachebind.h"
#include "cache/nocachemode.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/cachebind_fixture.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

// The null pointer ends the list. The id of this list is what plant() writes into the cached copy,
// so a planted copy covers exactly the request the table makes.
const char* const kFetchAttrs[] = {"sAMAccountName", "description", "uSNChanged", nullptr};
constexpr const char* kUserDN = "CN=ann,CN=Users,DC=vexo,DC=test";
// With the default filter the table expects no directory call for this DN, whether or not a copy
// is cached and even if it is stale. With another filter it is asked for like an ordinary DN.
constexpr const char* kSyntheticDN = "CN=S-1-5-21-9,CN=Foreign User,CN=One Way Trust,DC=vexo,DC=test";
constexpr const char* kDefault = "(objectclass=*)";
const Guid kCachedGuid("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c1");
const Guid kOtherGuid("d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d2");
// Seconds taken off the acquired time of a stale copy. The distance is wide enough that a renewed
// time cannot be mistaken for the planted one.
constexpr int64_t kOldAge = 1000;

// What plant() puts into the cache before the fetch. The two negative states use the same GUID as
// the real copies, so one lookup finds whichever was planted.
enum class Cached { None, Fresh, Stale, FreshNegative, StaleNegative };
// What answer() scripts. Entry has a newer uSNChanged than the cached copy and SameUsn the same
// one; Empty is an answer without entries, unlike NoSuchObject, for which nothing is scripted.
enum class Answer { Entry, SameUsn, OtherGuid, NoSuchObject, Empty, Unavailable, Referral };
// CachedCopy and Clone both carry the cached values. They differ in the acquired time, which
// CachedCopy keeps and Clone has renewed.
enum class Result { Null, CachedCopy, Fresh, FreshOtherGuid, Clone, Throws };
enum class After {
    Untouched,         // the cached record as planted (or none)
    FreshStored,       // the directory's object in the cache
    CloneStored,       // the cached copy stored again with a new acquired time
    NegativeNotFound,  // the copy gone, a "NotFound" negative entry for the DN
    Replaced,          // the old GUID's record gone, the new one stored
    NegativeRenewed,   // the negative entry written back with a new acquired time
};

// One case of the table. The fields up to noCacheMode are the input, the rest is what
// checkResult(), checkCache() and the test body compare.
struct Row {
    const char* name;
    CacheOps ops;
    const char* dn;
    const char* filter;
    Cached cached;
    Answer answer;
    bool noCacheMode;
    // Expected.
    int calls;
    std::string callFilter;  // of the one call, when there is one
    Result result;
    int code;  // Throws: the LDAPException's code
    After after;
};

// A real planted copy has uSNChanged 4711. With 0x007 a stale one turns the default filter into
// (!(uSNChanged=4711)): an entry still at 4711 does not match and the copy is renewed, one at 4712
// matches and replaces it. With 0x003 the default filter goes out unchanged, so the entry is read
// in full whatever its number.
const Row kRows[] = {
    {"fresh covered copy", 0x007, kUserDN, kDefault, Cached::Fresh, Answer::Entry, false, 0, "", Result::CachedCopy, 0,
     After::Untouched},
    {"fresh negative entry", 0x007, kUserDN, kDefault, Cached::FreshNegative, Answer::Entry, false, 0, "",
     Result::Null, 0, After::Untouched},
    {"stale, USN check, unchanged", 0x007, kUserDN, kDefault, Cached::Stale, Answer::SameUsn, false, 1,
     "(!(uSNChanged=4711))", Result::Clone, 0, After::CloneStored},
    {"stale, USN check, changed", 0x007, kUserDN, kDefault, Cached::Stale, Answer::Entry, false, 1,
     "(!(uSNChanged=4711))", Result::Fresh, 0, After::FreshStored},
    {"stale without USN check", 0x003, kUserDN, kDefault, Cached::Stale, Answer::Entry, false, 1, kDefault,
     Result::Fresh, 0, After::FreshStored},
    {"other filter, fresh copy", 0x007, kUserDN, "(objectClass=user)", Cached::Fresh, Answer::Entry, false, 1,
     "(objectClass=user)", Result::Fresh, 0, After::FreshStored},
    {"other filter, synthetic DN", 0x007, kSyntheticDN, "(objectClass=user)", Cached::Fresh, Answer::Entry, false, 1,
     "(objectClass=user)", Result::Fresh, 0, After::FreshStored},
    {"synthetic DN, default filter", 0x000, kSyntheticDN, kDefault, Cached::Stale, Answer::Entry, false, 0, "",
     Result::CachedCopy, 0, After::Untouched},
    {"synthetic DN not cached", 0x000, kSyntheticDN, kDefault, Cached::None, Answer::Entry, false, 0, "",
     Result::Null, 0, After::Untouched},
    {"cache only, copy", 0x041, kUserDN, kDefault, Cached::Stale, Answer::Entry, false, 0, "", Result::CachedCopy, 0,
     After::Untouched},
    {"cache only, nothing cached", 0x041, kUserDN, kDefault, Cached::None, Answer::Entry, false, 0, "", Result::Null,
     0, After::Untouched},
    {"cache only ignored in no-cache mode", 0x041, kUserDN, kDefault, Cached::None, Answer::Entry, true, 1, kDefault,
     Result::Fresh, 0, After::Untouched},
    {"not cached, stored", 0x003, kUserDN, kDefault, Cached::None, Answer::Entry, false, 1, kDefault, Result::Fresh, 0,
     After::FreshStored},
    {"no such object on a stale copy", 0x003, kUserDN, kDefault, Cached::Stale, Answer::NoSuchObject, false, 1,
     kDefault, Result::Null, 0, After::NegativeNotFound},
    {"no such object, not cached", 0x003, kUserDN, kDefault, Cached::None, Answer::NoSuchObject, false, 1, kDefault,
     Result::Null, 0, After::NegativeNotFound},
    {"no such object without write", 0x001, kUserDN, kDefault, Cached::None, Answer::NoSuchObject, false, 1, kDefault,
     Result::Null, 0, After::Untouched},
    {"no such object on a stale negative entry", 0x003, kUserDN, kDefault, Cached::StaleNegative,
     Answer::NoSuchObject, false, 1, kDefault, Result::Null, 0, After::NegativeRenewed},
    {"unavailable with a stale copy", 0x007, kUserDN, kDefault, Cached::Stale, Answer::Unavailable, false, 1,
     "(!(uSNChanged=4711))", Result::CachedCopy, 0, After::Untouched},
    {"unavailable with a stale negative entry", 0x007, kUserDN, kDefault, Cached::StaleNegative, Answer::Unavailable,
     false, 1, kDefault, Result::Null, 0, After::Untouched},
    {"unavailable without a copy", 0x007, kUserDN, kDefault, Cached::None, Answer::Unavailable, false, 1, kDefault,
     Result::Throws, 51, After::Untouched},
    {"referral with a stale copy", 0x007, kUserDN, kDefault, Cached::Stale, Answer::Referral, false, 1,
     "(!(uSNChanged=4711))", Result::Throws, 10, After::Untouched},
    {"another GUID at the DN", 0x003, kUserDN, kDefault, Cached::Stale, Answer::OtherGuid, false, 1, kDefault,
     Result::FreshOtherGuid, 0, After::Replaced},
    // The directory's empty answer to the plain filter while a negative
    // entry is in play: still "not found", and the entry lives on.
    {"empty answer on a stale negative entry", 0x003, kUserDN, kDefault, Cached::StaleNegative, Answer::Empty, false,
     1, kDefault, Result::Null, 0, After::NegativeRenewed},
};

class ADCacheBindingFetch : public CacheBindingFixture {
protected:
    // Asked of the helper double, which the binding uses too, so the tests and the code under test
    // agree on the id of a list.
    uint32_t attrId() { return helpers.attrListId(kFetchAttrs); }

    // The cached copy of a row, stored as an earlier fetch would have.
    void plant(ADCacheBinding& binding, const Row& row)
    {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // Stale and StaleNegative differ in the object planted but share the old acquired time and
        // the helper's stale mark.
        const bool stale = row.cached == Cached::Stale || row.cached == Cached::StaleNegative;
        ADObject copy = nullObject();
        if (row.cached == Cached::Fresh || row.cached == Cached::Stale) {
            // An object is built from its extended DN and its plain DN, joined by a semicolon; the
            // GUID under which the cache keeps it comes from the first part.
            copy = ADObject(kCachedGuid.toExtendedDN() + ";" + row.dn);
            copy["sAMAccountName"] = "ann";
            // The directory's object says "directory" in this attribute, so the text alone tells
            // later which of the two was returned or stored.
            copy["description"] = "cached";
            copy["uSNChanged"] = "4711";
            copy["_server"] = kBindServer;
        } else if (row.cached != Cached::None) {
            Guid guid = kCachedGuid;
            // The GUID passed in is not null, so the negative entry is kept under kCachedGuid,
            // where checkCache() looks for a renewed one.
            copy = binding.negativeObject(row.dn, guid, "NotFound");
        }
        // Cached::None leaves the object null, and nothing is stored for it.
        if (!copy)
            return;
        // Names the attribute list the copy was read with. A copy with another list's id does not
        // cover the request, and the rows without a directory call would then make one.
        copy["_AttrHash"] = static_cast<unsigned int>(attrId());
        // Remembered for the checks that a copy served or left alone keeps its time. Rows with
        // nothing cached never get here and do not read the value.
        planted = stale ? now - kOldAge : now;
        copy.setAcquired(planted);
        dcCache().store(copy);
        // The age alone is not relied on: the helper double is told as well. The mark is written
        // for fresh copies too, so it does not depend on an earlier row.
        helpers.setStale(kCachedGuid, stale);
    }
    void answer(const Row& row)
    {
        const Guid guid = row.answer == Answer::OtherGuid ? kOtherGuid : kCachedGuid;
        // The cached copy has 4711, so 4712 stands for an object changed since then.
        const std::string usn = row.answer == Answer::SameUsn ? "4711" : "4712";
        // The object is also put there for Unavailable and Referral, so that the scripted failure
        // and not an absent object is what the fetch meets.
        if (row.answer != Answer::NoSuchObject && row.answer != Answer::Empty)
            directory->put(guid, row.dn,
                           {{"sAMAccountName", {"ann"}}, {"description", {"directory"}}, {"uSNChanged", {usn}}});
        if (row.answer == Answer::Empty)
            directory->answerEmpty(row.dn);
        if (row.answer == Answer::Unavailable)
            directory->fail("fetch", Failure::ldap(51));
        if (row.answer == Answer::Referral)
            directory->fail("fetch", Failure::ldap(10));
    }
    // The cast selects the constructor that takes an implementation pointer; a bare nullptr could
    // be read as an argument for another one.
    static ADObject nullObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }
    // The acquired time of the planted copy.
    int64_t planted = 0;
    // Looks at the keys in the cache file itself, where a record is found by its GUID in hex. This
    // catches a change that reached the cache in memory but not the file.
    static bool fileHas(const std::string& file, const Guid& guid)
    {
        const std::vector<std::string> keys = fileKeys(file);
        return std::find(keys.begin(), keys.end(), guid.toHex()) != keys.end();
    }

    // Compares the returned object with the row. The time passed as before was taken just ahead of
    // the fetch, so a renewed acquired time is equal to it or later.
    void checkResult(const Row& row, ADObject& result, int64_t before)
    {
        switch (row.result) {
        case Result::Null:
            EXPECT_FALSE(result);
            return;
        case Result::CachedCopy:
            ASSERT_TRUE(result);
            EXPECT_EQ(result.getGuid(), kCachedGuid);
            // The binding sets this attribute on an object it has just read from the directory, so
            // its absence marks an answer from the cache.
            EXPECT_FALSE(result.attributeExists("_ObjRefreshedFromAD", false));
            EXPECT_EQ(result.getAcquired(), planted) << "a copy served from the cache keeps its age";
            return;
        case Result::Fresh:
        case Result::FreshOtherGuid:
            ASSERT_TRUE(result);
            // The two cases share their checks and differ only in the GUID, which is the new one
            // where another object now lives at the DN.
            EXPECT_EQ(result.getGuid(), row.result == Result::Fresh ? kCachedGuid : kOtherGuid);
            EXPECT_EQ(std::string(result["description"]), "directory");
            EXPECT_TRUE(result["_ObjRefreshedFromAD"].toBool());
            // The answer has to carry the id of the requested list, or the next fetch with the
            // same list could not be served from the cached object.
            EXPECT_EQ(result["_AttrHash"].toUInt(), attrId());
            return;
        case Result::Clone:
            ASSERT_TRUE(result);
            EXPECT_EQ(result.getGuid(), kCachedGuid);
            EXPECT_EQ(std::string(result["description"]), "cached");
            EXPECT_FALSE(result.attributeExists("_ObjRefreshedFromAD", false));
            // The planted time was 1000 seconds earlier, so this holds only if the time was
            // renewed. Equality is allowed because the clock counts whole seconds.
            EXPECT_GE(result.getAcquired(), before);
            return;
        case Result::Throws:
            // Reached when the fetch came back although the row expects an exception; the catch
            // block of the test covers the opposite case.
            FAIL() << "no exception";
        }
    }

    // Both GUIDs are read up front, since a row may leave the object under the old one, the new
    // one or neither. The stored negative entry of NegativeNotFound has a GUID of its own and is
    // looked up separately.
    void checkCache(const Row& row, int64_t before)
    {
        ADObject cached = dcCache().fetch(kCachedGuid);
        ADObject other = dcCache().fetch(kOtherGuid);
        switch (row.after) {
        case After::Untouched:
            if (row.cached == Cached::None) {
                EXPECT_FALSE(cached);
                // In no-cache mode the absence of the object is enough; the keys of the file are
                // not counted.
                if (row.noCacheMode)
                    break;
                // Nothing new either.
                EXPECT_EQ(fileKeys(dcFile()).size(), reservedKeys().size());
            } else {
                ASSERT_TRUE(cached);
                // An exact match with the planted time shows that the record was neither replaced
                // nor written back with a newer one.
                EXPECT_EQ(cached.getAcquired(), planted);
                EXPECT_TRUE(fileHas(dcFile(), kCachedGuid));
            }
            break;
        case After::FreshStored:
            ASSERT_TRUE(cached);
            EXPECT_EQ(std::string(cached["description"]), "directory");
            EXPECT_FALSE(cached.attributeExists("_ObjRefreshedFromAD", false)) << "only the answer carries it";
            EXPECT_TRUE(fileHas(dcFile(), kCachedGuid));
            break;
        case After::CloneStored:
            ASSERT_TRUE(cached);
            // The text of the cached copy together with a new time: the object was confirmed as
            // unchanged, not read again.
            EXPECT_EQ(std::string(cached["description"]), "cached");
            EXPECT_GE(cached.getAcquired(), before);
            break;
        case After::NegativeNotFound: {
            if (row.cached != Cached::None) {
                EXPECT_FALSE(cached) << "the stale copy is flushed";
                EXPECT_FALSE(fileHas(dcFile(), kCachedGuid));
            }
            // The entry gets a new GUID, which only the helper's DN index knows. A null result
            // would mean that the entry was not indexed and a later fetch by DN could not find it.
            const Guid negativeGuid = helpers.ad.indexOf(row.dn);
            ASSERT_FALSE(negativeGuid.isNull());
            ADObject negative = dcCache().fetch(negativeGuid);
            ASSERT_TRUE(negative);
            EXPECT_TRUE(negative["_negativeResponse"].toBool());
            EXPECT_EQ(std::string(negative["_dn"]), row.dn);
            // The category is built from the "NotFound" reason and the binding's domain,
            // VEXO.TEST.
            EXPECT_EQ(std::string(negative["objectCategory"]), "CN=NotFound,CN=Schema,CN=Configuration,VEXO.TEST");
            EXPECT_EQ(negative["_AttrHash"].toUInt(), attrId());
            EXPECT_TRUE(fileHas(dcFile(), negativeGuid));
            break;
        }
        case After::Replaced:
            // The old record must leave both memory and file, otherwise two GUIDs would claim the
            // same DN.
            EXPECT_FALSE(cached);
            EXPECT_FALSE(fileHas(dcFile(), kCachedGuid));
            ASSERT_TRUE(other);
            EXPECT_TRUE(fileHas(dcFile(), kOtherGuid));
            break;
        case After::NegativeRenewed:
            // Found under the planted GUID, so the existing entry was written back instead of a
            // second one being added.
            ASSERT_TRUE(cached);
            EXPECT_TRUE(cached["_negativeResponse"].toBool());
            EXPECT_GE(cached.getAcquired(), before);
            break;
        }
    }
};

TEST_F(ADCacheBindingFetch, Table)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // A fresh cache and directory for every row.
        ASSERT_TRUE(dcCache().flush(true));
        // A new directory drops the scripted answers and the recorded calls of the row before, so
        // the call count below belongs to this row alone.
        directory = std::make_shared<Directory>();
        helpers.setStale(kCachedGuid, false);
        helpers.setStale(kOtherGuid, false);
        auto binding = makeBinding();
        plant(*binding, row);
        answer(row);
        if (row.noCacheMode)
            NoCacheMode::set();

        // Taken after planting and before the fetch, which makes it the lower limit for a renewed
        // acquired time.
        const int64_t before = static_cast<int64_t>(std::time(nullptr));
        const CacheOps ops = row.ops;
        try {
            ADObject result = binding->fetch(row.dn, kFetchAttrs, row.filter, ops, false);
            checkResult(row, result, before);
        } catch (const LDAPException& error) {
            // A row that expects an object reports the exception here, with its text; a row that
            // expects one goes on to compare the code.
            EXPECT_EQ(row.result, Result::Throws) << error.what();
            EXPECT_EQ(error.rc(), row.code);
        }
        // Switched off before checkCache() reads the cache, so the mode applies to the fetch alone
        // and does not carry over to the next row.
        if (row.noCacheMode)
            NoCacheMode::reset();

        const std::vector<DirectoryCall> calls = directory->calls("fetch");
        // Fatal on a mismatch, because the checks that follow index the first call.
        ASSERT_EQ(static_cast<int>(calls.size()), row.calls);
        if (row.calls == 1) {
            EXPECT_EQ(calls[0].filter, row.callFilter);
            EXPECT_EQ(calls[0].base, row.dn);
            // The caller's list unchanged: no row sets 0x400, the flag with which the list is
            // widened in a later test.
            EXPECT_EQ(calls[0].attrs, "sAMAccountName,description,uSNChanged");
        }
        checkCache(row, before);
    }
}

TEST_F(ADCacheBindingFetch, NegativeEntryStoredByAFetchAnswersTheNextWithoutACall)
{
    auto binding = makeBinding();
    const CacheOps ops = 0x003;
    EXPECT_FALSE(binding->fetch(kUserDN, kFetchAttrs, kDefault, ops, false));
    // The directory holds nothing for this DN. The first fetch stores a negative entry, and this
    // one is answered by it, so the count stays at 1.
    EXPECT_FALSE(binding->fetch(kUserDN, kFetchAttrs, kDefault, ops, false));
    EXPECT_EQ(directory->calls("fetch").size(), 1U);
    // Another attribute list is not covered by the entry.
    const char* const others[] = {"cn", nullptr};
    EXPECT_FALSE(binding->fetch(kUserDN, others, kDefault, ops, false));
    EXPECT_EQ(directory->calls("fetch").size(), 2U);
}

TEST_F(ADCacheBindingFetch, WidenedListAndItsRecords)
{
    auto binding = makeBinding();
    directory->put(kCachedGuid, kUserDN, {{"uSNChanged", {"1"}}});
    ShowFunctionNames names;
    RecordCapture capture("base.bind.cache");
    // The 0x003 of the plain rows with 0x400 added, which asks for the widened list.
    const CacheOps ops = 0x403;
    ASSERT_TRUE(binding->fetch(kUserDN, kFetchAttrs, kDefault, ops, false));
    // The request went out with the union of all lists first.
    const std::vector<DirectoryCall> calls = directory->calls("fetch");
    ASSERT_EQ(calls.size(), 1U);
    // The common attributes come first and the caller's follow as given. uSNChanged is in both
    // parts and appears twice, so repeats are not removed.
    EXPECT_EQ(calls[0].attrs, "objectCategory,objectClass,uSNChanged,sAMAccountName,description,uSNChanged");
    EXPECT_EQ(helpers.widened(), 1);
    // Both records: the caller's list, then the widened one.
    const std::vector<std::string> records = capture.matching("\"fetch()\" fetch " + std::string(kUserDN) + " attrs = ");
    ASSERT_EQ(records.size(), 2U);
    char first[32];
    char second[32];
    std::snprintf(first, sizeof first, "attrs = %x ", attrId());
    const char* const widened[] = {"objectCategory", "objectClass", "uSNChanged", "sAMAccountName",
                                   "description",    "uSNChanged",  nullptr};
    // The id has to be worked out from the list with its repeat, in the order sent, to equal the
    // one in the second record.
    std::snprintf(second, sizeof second, "attrs = %x ", helpers.attrListId(widened));
    EXPECT_NE(records[0].find(first), std::string::npos) << records[0];
    EXPECT_NE(records[1].find(second), std::string::npos) << records[1];
    EXPECT_NE(records[0].find("(cacheOps=403, GC=0)"), std::string::npos) << records[0];
}

TEST_F(ADCacheBindingFetch, MergeFlagsAndHelpers)
{
    struct Case {
        CacheOps ops;
        bool noCacheMode;
        const char* merge;
    };
    // The first two rows differ only in 0x080, the next two only in the no-cache mode, and the
    // last uses 0x200, which selects the other helper call.
    const Case cases[] = {
        {0x003, false, "prepare ad"},
        {0x083, false, "prepare ad"},
        {0x083, true, "prepare ad"},
        {0x203, false, "preserve plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        ASSERT_TRUE(dcCache().flush(true));
        directory = std::make_shared<Directory>();
        directory->put(kCachedGuid, kUserDN, {{"uSNChanged", {"1"}}});
        auto binding = makeBinding();
        if (c.noCacheMode)
            NoCacheMode::set();
        // Empties the recorded merges, so exactly one is expected from the fetch below.
        helpers.takeMerges();
        const CacheOps ops = c.ops;
        ASSERT_TRUE(binding->fetch(kUserDN, kFetchAttrs, kDefault, ops, false));
        NoCacheMode::reset();
        const std::vector<std::string> merges = helpers.takeMerges();
        ASSERT_EQ(merges.size(), 1U);
        // 0x083 reaches the helper as 0x053, written as 83 in decimal. In no-cache mode it stays
        // 0x083, written as 131, and 0x203 passes through as 515.
        const CacheOps expected = (c.ops & 0x080) != 0 && !c.noCacheMode ? 0x053 : c.ops;
        // The cache was flushed at the start of the pass, so there is no old copy to merge with
        // and the base is null.
        EXPECT_EQ(merges[0], std::string(c.merge) + " " + kUserDN + " base=null ops=" + std::to_string(expected));
    }
}

TEST_F(ADCacheBindingFetch, FakeObjectsAndAlternateKeys)
{
    auto binding = makeBinding();
    const CacheOps ops = 0x007;
    // A made-up object is answered as it is, stale or not.
    ADObject fake(kCachedGuid.toExtendedDN() + ";" + kUserDN);
    fake["_FakeObject"] = true;
    dcCache().store(fake);
    // Stale on purpose: a normal copy in this state would lead to a directory call, and the check
    // below expects none.
    helpers.setStale(kCachedGuid, true);
    ADObject answered = binding->fetch(kUserDN, kFetchAttrs, kDefault, ops, false);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered.attributeExists("_FakeObject", false));
    EXPECT_TRUE(directory->calls("fetch").empty());

    // A copy kept under another key is read again by its own DN.
    const std::string alias = "CN=ann-alias,CN=Users,DC=vexo,DC=test";
    // The object's own DN differs from the alias by which the index finds it. The directory knows
    // only the own DN, so a read with the alias would find nothing.
    ADObject kept(kOtherGuid.toExtendedDN() + ";" + kUserDN);
    kept["_AltKey"] = kOtherGuid.toHex();
    kept["uSNChanged"] = "1";
    kept["_server"] = kBindServer;
    dcCache().store(kept);
    helpers.ad.indexDN(alias, kOtherGuid);
    helpers.setStale(kOtherGuid, true);
    directory->put(kOtherGuid, kUserDN, {{"uSNChanged", {"2"}}});
    ASSERT_TRUE(binding->fetch(alias, kFetchAttrs, kDefault, ops, false));
    const std::vector<DirectoryCall> calls = directory->calls("fetch");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].base, kUserDN);
}

TEST_F(ADCacheBindingFetch, UnexpectedFailureIsLoggedUnlessTheServerIsUnavailable)
{
    struct Case {
        int code;
        bool logged;
    };
    // Code 1 is the unexpected failure that leaves a record; 51 and -1 count as an unavailable
    // server and leave none. The exception reaches the caller for all three.
    for (const Case c : {Case{1, true}, Case{51, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.code);
        directory = std::make_shared<Directory>();
        auto binding = makeBinding();
        // -1 is tried twice by the self-healing binding.
        directory->fail("fetch", Failure::ldap(c.code));
        // Queued for the other codes as well. A failure left over cannot reach the next case,
        // because each pass makes a new directory.
        directory->fail("fetch", Failure::ldap(c.code));
        RecordCapture capture("base.bind.cache");
        const CacheOps ops = 0x007;
        EXPECT_THROW(binding->fetch(kUserDN, kFetchAttrs, kDefault, ops, false), LDAPException);
        EXPECT_EQ(capture.count("LDAP fetch " + std::string(kUserDN) + " threw unexpected exception: fetch : "
                                "scripted failure " + std::to_string(c.code)),
                  c.logged ? 1U : 0U);
    }
}

TEST_F(ADCacheBindingFetch, VirtualFetchUsesTheDefaultFlags)
{
    auto binding = makeBinding();
    directory->put(kCachedGuid, kUserDN, {{"uSNChanged", {"1"}}});
    // Through the base class the call has no flags argument, so the virtual override has to supply
    // the default flags itself.
    Binding& plain = *binding;
    ASSERT_TRUE(plain.fetch(kUserDN, kFetchAttrs, kDefault, false));
    ASSERT_TRUE(plain.fetch(kUserDN, kFetchAttrs, kDefault, false));
    // Stored by the first, answered from the cache by the second.
    EXPECT_EQ(directory->calls("fetch").size(), 1U);
}

}  // namespace
}  // namespace vexo::test
