// Stores at the system's fixed paths, and a directory the user cannot
// write: run in a private mount namespace.
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "runtime/error_util.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/recording_helper.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexo {
namespace {

using test::Sandbox;

// A directory the user cannot write: the library cannot create the file.
TEST(DBStoreSandbox, UnwritableDirectoryInMode1)
{
    Sandbox().seedDir("/var/locked", 0755).runAsNobody().run([] {
        DBStore store;
        try {
            store.open("/var/locked/dc.cache", 1, 0600);
            ADD_FAILURE() << "opened";
        } catch (const BadDataException& e) {
            EXPECT_STREQ(e.what(), "dbopen(/var/locked/dc.cache, 42): Permission denied");
            EXPECT_EQ(e.rc(), -1);
        }
        EXPECT_FALSE(store.isOpen());
    });
}

// An index entry names an object by GUID: the dump by key follows it into
// the domain-controller cache (where it is) and the global-catalog cache
// (where it is not).
TEST(CacheDumpSandbox, IndexKeyIsFollowedIntoTheCaches)
{
    Sandbox().seedDir("/var/tolvenor", 0755).seedDir("/var/tolvenor/idx", 0755).run([] {
        setenv("TZ", "UTC", 1);
        tzset();
        NoCacheMode::reset();
        test::RecordingHelper helper;
        DBStore dcStore;
        DBStore gcStore;
        VexoCache dc(&dcStore);
        VexoCache gc(&gcStore);
        dc.setObjectHelper(&helper);
        gc.setObjectHelper(&helper);
        dc.open("/var/tolvenor/dc.cache", 1);
        gc.open("/var/tolvenor/gc.cache", 1);
        const std::string guid = test::guidHex(0x5a);
        ADObject alice = test::makeObject(guid, "alice");
        dc.store(alice);

        DBStore index;
        index.open("/var/tolvenor/idx/user.idx", 2, 0600);
        const std::string key = "alice";
        const std::string value = test::bytesOfHex(guid);
        index.store(DBData{key.size(), const_cast<char*>(key.data())},
                    DBData{value.size(), const_cast<char*>(value.data())}, true);

        std::ostringstream expected;
        const std::string separator(62, '-');
        expected << separator << "\nDumping /var/tolvenor/idx/user.idx\n" << separator << "\n";
        expected << "   Value: <GUID=" << guid << ">\n";
        expected << separator << "\nDumping /var/tolvenor/dc.cache\n" << separator << "\n";
        ADObject cached = dc.fetch(Guid(guid));
        ASSERT_TRUE(cached);
        ADObject shown = test::objectOverBytes(test::imageOf(cached));
        shown.deserialize();
        shown.dump(expected);
        expected << separator << "\n\n\n";

        std::ostringstream out;
        dumpKeyOneDB(out, &index, "alice");
        EXPECT_EQ(out.str(), expected.str());

        std::ostringstream all;
        dumpKeyDB(all, "", "<GUID=" + guid + ">;");
        // The caches hold it in the domain-controller file only.
        EXPECT_NE(all.str().find("Dumping /var/tolvenor/dc.cache"), std::string::npos);
        EXPECT_EQ(all.str().find("Dumping /var/tolvenor/gc.cache"), std::string::npos);

        std::ostringstream none;
        dumpKeyOneDB(none, &index, "bob");
        EXPECT_EQ(none.str(), "");
    });
}

}  // namespace
}  // namespace vexo
