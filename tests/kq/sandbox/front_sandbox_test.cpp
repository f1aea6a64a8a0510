// The reader front over stores written at the live path: the pool of
// readers, a query that raises, a missing store, the deletion, the roles
// header with the network down.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "kq/kqcache.h"
#include "kq/samloader.h"
#include "kq/samloader_background.h"
#include "kq/samloader_marker.h"
#include "kq/samreader.h"
#include "net/dnscache.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/zonehier.h"
#include "runtime/setting.h"
#include "runtime/timequeue.h"
#include "tests/kq/kq_store_rows.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo {
namespace {

using test::RecordCapture;
using test::Sandbox;

// A hierarchical zone (the store is in force) with alice holding role 1.
void aliceStore()
{
    ZoneHierarchy::instance().hierarchical = true;
    sam::SamReader::Reload();
    test::writeStore(sam::kKQCachePath, test::roleRow(1, 0x0b) + test::assignmentRow(1, 1, "u", test::kAlice));
}

bool aliceRights(uint32_t& rights)
{
    ADObject alice = test::personWithGroups({});
    bool visible = false;
    return sam::GetSysRights(alice, rights, visible, false);
}

TEST(KqFrontSandbox, SequentialQueriesShareOneReaderAndAtMostFiveArePooled)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        aliceStore();
        for (int i = 0; i < 6; ++i) {
            uint32_t rights = 0;
            EXPECT_TRUE(aliceRights(rights));
            EXPECT_EQ(rights, 0x0bu);
        }
        EXPECT_EQ(sam::SamReader::PoolSize(), 1u);

        sam::SamReader::Reload();
        // Six queries at once, each under its own guard, each making a
        // reader (the pool is empty), then all returning theirs.
        std::vector<boost::shared_ptr<sam::SamReader>> taken;
        {
            std::vector<std::unique_ptr<ReaderLock>> guards;
            for (int i = 0; i < 6; ++i) {
                guards.push_back(std::make_unique<ReaderLock>(sam::storeLock));
                taken.push_back(sam::SamReader::GetReader(*guards.back(), false));
            }
            EXPECT_EQ(sam::storeLock.writeRecursion(), 6) << "each made reader upgraded its query's hold";
            for (const auto& reader : taken)
                sam::SamReader::ReleaseReader(reader);
        }
        EXPECT_EQ(sam::SamReader::PoolSize(), 5u);
        EXPECT_EQ(sam::storeLock.writerFlag(), 0) << "the write hold went with the guard";
        sam::SamReader::Reload();
        EXPECT_EQ(sam::SamReader::PoolSize(), 0u);
    });
}

TEST(KqFrontSandbox, AQueryThatRaisesDropsItsReader)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        aliceStore();
        uint32_t rights = 0;
        ASSERT_TRUE(aliceRights(rights));
        ASSERT_EQ(sam::SamReader::PoolSize(), 1u);
        ADObject nameless;
        nameless["_objectCategory"] = std::string("Person");
        bool visible = false;
        EXPECT_ANY_THROW(sam::GetSysRights(nameless, rights, visible, false)) << "no _dn: no principal key";
        EXPECT_EQ(sam::SamReader::PoolSize(), 0u) << "the reader was not returned";
        EXPECT_EQ(sam::storeLock.readerCount(), 0) << "the lock was released";
        EXPECT_TRUE(aliceRights(rights)) << "the next query makes a new reader";
        EXPECT_EQ(sam::SamReader::PoolSize(), 1u);
        sam::SamReader::Reload();
    });
}

TEST(KqFrontSandbox, MissingStore)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        aliceStore();
        ASSERT_EQ(::unlink(sam::kKQCachePath), 0);
        RecordCapture records("kq.interface");
        int64_t time = 0;
        EXPECT_FALSE(sam::GetDBTime(time)) << "never makes a store";
        EXPECT_EQ(RecordCapture::count("Exception reading KQ DB timestamp: kq.cache does not exists"), 1u);
        EXPECT_FALSE(test::fileExists(sam::kKQCachePath));
        EXPECT_EQ(sam::GetCacheTime(), 0);

        // The load cannot run here (no agent): the second open's failure
        // reaches the caller, and the store lock is free again.
        ADObject alice = test::personWithGroups({});
        EXPECT_ANY_THROW(sam::IsSandBoxed(alice, false));
        EXPECT_EQ(RecordCapture::count("Could not open database /var/tolvenor/kq.cache. Will make new one"), 1u);
        EXPECT_EQ(sam::storeLock.writerFlag(), 0);
        EXPECT_EQ(sam::storeLock.readerCount(), 0);
        EXPECT_EQ(sam::activeLoaders, 0) << "the load left";
    });
}

// A live store that gives no reader counts as missing: the query makes no
// use of it, says why in the log and goes the missing store's way (here
// without an agent the load cannot run, so the query raises), in seconds
// and with the store lock free. Rows: a FIFO at the path (the library's
// blocking open used to hang every query), a view under a table's name
// granting every right, a trigger, and a file torn after its first page.
struct UnusableStore {
    const char* name;
    std::function<void()> make;
    const char* reason;  // in the WARN
};

void PrintTo(const UnusableStore& row, std::ostream* out) { *out << row.name; }

class KqFrontUnusableStore : public ::testing::TestWithParam<UnusableStore> {};

TEST_P(KqFrontUnusableStore, CountsAsMissing)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        aliceStore();
        sam::SamReader::Reload();
        GetParam().make();
        // A hang ends the sandbox's child, and so the test, with SIGALRM.
        ::alarm(20);
        RecordCapture records("kq.interface");
        uint32_t rights = 0;
        bool granted = false;
        try {
            granted = aliceRights(rights);
        } catch (const std::exception&) {
        }
        ::alarm(0);
        EXPECT_FALSE(granted && rights == 0xffffffffu) << "the view's rights were answered";
        EXPECT_GE(RecordCapture::count(std::string("kq cache /var/tolvenor/kq.cache cannot be read: ") +
                                       GetParam().reason),
                  1u)
            << ::testing::PrintToString(RecordCapture::matching("kq"));
        EXPECT_EQ(RecordCapture::count("Could not open database /var/tolvenor/kq.cache. Will make new one"), 1u);
        EXPECT_EQ(sam::storeLock.writerFlag(), 0);
        EXPECT_EQ(sam::storeLock.readerCount(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    KqFrontSandbox, KqFrontUnusableStore,
    ::testing::Values(
        UnusableStore{"Fifo",
                      [] {
                          ::unlink(sam::kKQCachePath);
                          ASSERT_EQ(::mkfifo(sam::kKQCachePath, 0600), 0);
                      },
                      "Failed to open database /var/tolvenor/kq.cache: not a regular file"},
        UnusableStore{"ViewUnderATableName",
                      [] {
                          test::cliQuery(sam::kKQCachePath,
                                         "drop table role; create view role (id, name, timebox, sysrights, rsh, "
                                         "description, dn, allowlocaluser, visible) as select 1, 'all', NULL, "
                                         "-1, NULL, NULL, 'cn=all', 1, 1;");
                      },
                      "kq cache holds view role"},
        UnusableStore{"Trigger",
                      [] {
                          test::cliQuery(sam::kKQCachePath, "create trigger t after insert on member begin "
                                                            "delete from role; end;");
                      },
                      "kq cache holds trigger t"},
        UnusableStore{"TornAfterTheFirstPage",
                      [] {
                          const std::string whole = test::readFile(sam::kKQCachePath);
                          ASSERT_GT(whole.size(), 4096u);
                          // The header says more pages than the file holds.
                          test::writeFile(sam::kKQCachePath, whole.substr(0, 4096));
                      },
                      "Failed to prepare statement: select type, name, tbl_name from sqlite_master; : database disk "
                      "image is malformed"}),
    [](const ::testing::TestParamInfo<UnusableStore>& info) { return std::string(info.param.name); });

TEST(KqFrontSandbox, DeleteCacheRemovesTheFileAndQueuesTheReload)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        aliceStore();
        uint32_t rights = 0;
        ASSERT_TRUE(aliceRights(rights));
        TimeQueue* queue = getTimeQueue(sam::kBackgroundQueue, true, 0);
        ASSERT_NE(queue, nullptr);
        RecordCapture records("sam.loader", Logger::TRACE);
        sam::DeleteCache(true, false, true);
        EXPECT_FALSE(test::fileExists(sam::kKQCachePath));
        EXPECT_EQ(RecordCapture::count("SamLoader:DeleteCache 0: "), 1u);
        EXPECT_EQ(sam::SamReader::PoolSize(), 0u);
        EXPECT_EQ(queue->size(), 1u);
        sam::DeleteCache(false, false, true);
        EXPECT_EQ(RecordCapture::count("SamLoader:DeleteCache -1: 2"), 1u) << "a missing file is no error";
        EXPECT_EQ(queue->size(), 1u);
        while (!queue->isEmpty())
            queue->dropLast();
    });
}

TEST(KqFrontSandbox, RolesHeaderOfflineWithTheNetworkDown)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        ZoneHierarchy::instance().hierarchical = true;
        sam::SamReader::Reload();
        test::writeStore(sam::kKQCachePath, test::roleRow(1, 0x0b));
        ADObject alice = test::personWithGroups({});
        setDnsUp(false);
        auto roles = sam::GetRolesForUser(alice);
        ASSERT_TRUE(roles);
        ASSERT_EQ(roles->size(), 1u);
        EXPECT_TRUE(roles->front()["offline"].toBool());
        setDnsUp(true);
        roles = sam::GetRolesForUser(alice);
        ASSERT_EQ(roles->size(), 1u);
        EXPECT_FALSE(roles->front().attributeExists("offline", true));
        sam::SamReader::Reload();
    });
}


TEST(KqFrontSandbox, ComputerRoleMarkerAttributes)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        ADObject marker = sam::initMarkerObject();
        EXPECT_FALSE(marker.getGuid().isNull());
        EXPECT_EQ(marker.getGuid(), sam::initMarkerObject().getGuid()) << "the marker key keeps its GUID";
        EXPECT_EQ(std::string(marker["_dn"]), "CN=SearchMark,CN=VORANTIS MARKER,localhost");
        EXPECT_EQ(std::string(marker["_server"]), "localhost");
        EXPECT_EQ(std::string(marker["objectCategory"]), "CN=SearchMark,CN=Schema,CN=Configuration,localhost");
        EXPECT_EQ(std::string(marker["_objectCategory"]), "SearchMark");
        EXPECT_EQ(marker["_AttrHash"].toInt64(),
                  static_cast<int64_t>(attrListId(GroupObjectHelper::userOrGroupAttrList())));
        EXPECT_EQ(std::string(marker["_vexoldapFilter"]), "SamLoaderGroupForComputerRoles");
    });
}

}  // namespace
}  // namespace vexo
