// A whole load against the lab's dc1: the joined zone zh (a hierarchical
// zone through a scripted level-1 schema; its store from
// tests/fixtures/kq/azstore.ldif) loaded into "/var/tolvenor/kq.cache" by
// the loader's own entry point, skipped when nothing changed, forced by the
// pre-stage file, and a non-forced call skipped while a load is active. The
// host computer is the lab's domain controller.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <functional>
#include <sstream>
#include <memory>
#include <string>

#include "kq/kqcache.h"
#include "kq/samloader.h"
#include "kq/samloader_marker.h"
#include "kq/samreader.h"
#include "binding/adbinding.h"
#include "objecthelper/zonehier.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/file_util.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "tests/kq/kq_store_rows.h"
#include "tests/kq/peer/kq_peer_support.h"
#include "tests/objecthelper/doubles/counting_ad_binding.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

// Tells whether a file was replaced or rewritten. A new file renamed over the live one has another
// inode, because both exist side by side before the rename; a rewrite in place moves the
// modification time. The nanoseconds separate two writes within one second.
struct FileId {
    ino_t inode = 0;
    time_t mtime = 0;
    long mtimeNs = 0;
    bool operator==(const FileId&) const = default;
};

bool present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

FileId fileId(const std::string& path)
{
    struct stat st {};
    // A missing file gives the all-zero identity, so two missing files compare equal. A test that
    // expects "unchanged" must know in some other way that the file exists.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// zh as the joined zone of a hierarchical zone tree, the DC the host.
class JoinedZh {
public:
    // Sets process-wide state: the schema level, the hierarchical flag and the host's SID. The
    // load reads these, so the object must be built before the first load and stay alive as long
    // as loads and queries run.
    JoinedZh(const Lab& lab, KqSession& session)
    {
        auto schema = std::make_shared<ScriptedSchema>();
        schema->zoneObject = ADObject(zoneDN(lab, "zh"));
        schema->zoneObject["_dn"] = zoneDN(lab, "zh");
        schema->zoneObject["name"] = std::string("zh");
        m_level = std::make_unique<ScopedSchemaLevel>(schema, "zh");
        ZoneHierarchy::instance().hierarchical = true;
        // The account is searched by the host part of the name: dc1.vexolab.test gives dc1,
        // searched as DC1$, since Active Directory ends the sAMAccountName of a computer with a
        // dollar sign. A name without a dot is used whole.
        const std::string dcName = lab.dcName().substr(0, lab.dcName().find('.'));
        ADObjectList hosts = session.binding->search("(sAMAccountName=" + toUpper(dcName) + "$)", "",
                                                     GroupObjectHelper::attrList(), 2, 0, 0x7, false, false);
        // When the search finds nothing, hostSid stays empty and the constructor still completes.
        // InstallSkipAndPrestage asserts on it, so that a missing computer account is reported as
        // such and not as a wrong load.
        if (hosts && !hosts->empty())
            hostSid = hosts->front().getSID().toString();
        Props().put("kset.hostsid", hostSid);
        // Comes last, so that queries start from the zone and host set above and not from a reader
        // opened earlier.
        sam::SamReader::Reload();
    }
    // The flag is a global and would otherwise leak into later tests of the process. It is cleared
    // before m_level is destroyed, because members go after the destructor's body.
    ~JoinedZh() { ZoneHierarchy::instance().hierarchical = false; }

    std::string hostSid;

private:
    std::unique_ptr<ScopedSchemaLevel> m_level;
};

TEST(KqStoreLoadPeer, InstallSkipAndPrestage)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        JoinedZh joined(lab, session);
        ASSERT_FALSE(joined.hostSid.empty()) << "the DC's computer account";
        const std::string live = sam::kKQCachePath;
        const std::string next = live + ".new";
        ::unlink(live.c_str());

        RecordCapture records("sam.loader");
        {
            // Each load gets a loader of its own, so what a later call decides cannot come from
            // state held in the earlier loader object.
            sam::SamLoader loader;
            EXPECT_TRUE(loader.loadSam(true, false, nullptr));
        }
        EXPECT_EQ(RecordCapture::count("DB: /var/tolvenor/kq.cache update successfully"), 1u);
        EXPECT_EQ(RecordCapture::count("->using store " + zoneDN(lab, "zh")), 1u);
        // The load writes to the ".new" file and renames it over the live one at the end, so a
        // reader finds either the whole old store or the whole new one.
        EXPECT_FALSE(present(next)) << "renamed over the live file";
        EXPECT_EQ(query(live, "select name from role order by name;"), "admin/zh\nnight/zh\nshell/zh\n");
        EXPECT_EQ(query(live, "select name from pam;"), "pam-sshd/zh\n");
        const FileId installed = fileId(live);

        // Nothing changed since: the store is kept.
        RecordCapture::take();
        {
            sam::SamLoader loader;
            // False means that no store was installed. Here that is the right outcome and not an
            // error, which is why the identity of the file is compared as well.
            EXPECT_FALSE(loader.loadSam(false, false, nullptr));
        }
        EXPECT_EQ(RecordCapture::count("update successfully"), 0u);
        EXPECT_EQ(fileId(live), installed) << "same inode and modification time";

        // The pre-stage file forces a load and is removed after it.
        std::ofstream("/var/tolvenor/.prestage.success").put('\n');
        {
            sam::SamLoader loader;
            // The force argument is false and the directory has not changed, so the pre-stage file
            // alone causes this load.
            EXPECT_TRUE(loader.loadSam(false, false, nullptr));
        }
        // If the file stayed, each later unforced call would load again.
        EXPECT_FALSE(present("/var/tolvenor/.prestage.success"));
        EXPECT_NE(fileId(live).inode, installed.inode) << "a new file";
    });
}

// A live store torn after its first page (as a power cut leaves a file
// that was renamed before its data reached the disk) opens, but gives no
// reader: the first query loads a new store at once and is answered from
// it.
TEST(KqStoreLoadPeer, ATornLiveStoreIsReplacedByTheFirstQuery)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        JoinedZh joined(lab, session);
        const std::string live = sam::kKQCachePath;
        {
            sam::SamLoader loader;
            ASSERT_TRUE(loader.loadSam(true, false, nullptr));
        }
        const std::string whole = readFileToString(live);
        // The cut below keeps 4096 bytes. A store no larger than that would come through whole,
        // and the test would prove nothing.
        ASSERT_GT(whole.size(), 4096u);
        writeStringToFile(live, whole.substr(0, 4096));
        // Taken after the cut, because the cut itself changes the modification time. The inode is
        // the one the replacement must differ from.
        const FileId torn = fileId(live);
        // A reader pooled before the cut might still answer. After this call the query has to open
        // the torn file.
        sam::SamReader::Reload();

        RecordCapture records("kq.interface");
        ADObject alice = personWithGroups({});
        EXPECT_NO_THROW(sam::IsSandBoxed(alice, false)) << "answered from a new store";
        // The read failure may be reported more than once on the way to the new store, so only a
        // lower bound is checked. The decision to build a new store must be taken exactly once.
        EXPECT_GE(RecordCapture::count("kq cache /var/tolvenor/kq.cache cannot be read: "), 1u);
        EXPECT_EQ(RecordCapture::count("Could not open database /var/tolvenor/kq.cache. Will make new one"), 1u);
        EXPECT_NE(fileId(live).inode, torn.inode) << "a new file";
        EXPECT_EQ(query(live, "select name from role order by name;"), "admin/zh\nnight/zh\nshell/zh\n");
        // The query itself started a load. A writer flag or a loader count left behind would hold
        // up or skip the loads and queries that follow, so both must be back at 0.
        EXPECT_EQ(sam::storeLock.writerFlag(), 0);
        EXPECT_EQ(sam::activeLoaders, 0);
    });
}

TEST(KqStoreLoadPeer, ReloadAllEmptiesTheReadersAndBusyCallsSkip)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        JoinedZh joined(lab, session);
        ::unlink(sam::kKQCachePath);
        int status = 0;
        sam::ReloadAll(true, false, &status);
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(present(sam::kKQCachePath));

        // A query pools a reader; the next installation drops it.
        int64_t time = 0;
        // Reading the store's time needs a reader, which goes back to the pool afterwards; the
        // pool size of 1 below shows it.
        EXPECT_TRUE(sam::GetDBTime(time));
        EXPECT_GT(time, 0);
        EXPECT_EQ(sam::SamReader::PoolSize(), 1u);
        sam::ReloadAll(true, false, &status);
        // A pooled reader holds the replaced file open. On Linux the descriptor still leads to the
        // old contents after the rename, so a reader kept in the pool would go on answering from
        // the old store.
        EXPECT_EQ(sam::SamReader::PoolSize(), 0u);

        // Another load active: a non-forced call skips with its status
        // word, so does a forced one from a background worker.
        {
            // Raising the count stands in for a load on another thread. The mutex guards the count
            // and is released before the calls below.
            Lock lock(sam::loaderMutex);
            ++sam::activeLoaders;
        }
        struct Row {
            bool force;
            bool fromDirectory;
            bool worker;
            int status;
        };
        // A forced call outside a background worker is not in the table. It would wait for the
        // active load, and the count raised above falls only after this loop. Each row has its own
        // status word, so a caller can tell why nothing was loaded.
        for (const Row& row : {Row{false, false, false, 1}, Row{false, true, false, 5}, Row{true, false, true, 3}}) {
            // The flag belongs to the calling thread's context, so it is set for each row and put
            // back after the loop.
            NetworkState::threadContext().inBackgroundRefresh = row.worker;
            sam::SamLoader loader;
            int word = 0;
            EXPECT_FALSE(loader.loadSam(row.force, row.fromDirectory, &word));
            EXPECT_EQ(word, row.status);
        }
        NetworkState::threadContext().inBackgroundRefresh = false;
        {
            Lock lock(sam::loaderMutex);
            --sam::activeLoaders;
        }
    });
}


// The directory under the caching binding (the caching binding sends the
// look-ups of assignment members here), running a step on each search.
class HookedBinding : public CountingADBinding {
public:
    using CountingADBinding::CountingADBinding;
    using LDAPBinding::doPagedSearch;
    // Paged and plain searches both pass through the hook, and the step runs before the real
    // search. What the hook changes is therefore in place before any results arrive.
    void doPagedSearch(vexo::PagedObjectListImpl& list, int pageSize) override
    {
        step();
        CountingADBinding::doPagedSearch(list, pageSize);
    }
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                        int sizeLimit, bool keepExtendedDN, bool paged) override
    {
        step();
        return CountingADBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
    }
    // Runs on every search made through this binding, not just those for assignments, and on the
    // thread that searches. A hook that should act once has to count for itself, and one used with
    // several threads needs atomic state.
    std::function<void()> onAssignments;

private:
    void step()
    {
        // Calling an empty std::function throws, so an unset hook must be skipped. Setting it to
        // nullptr switches it off.
        if (onAssignments)
            onAssignments();
    }
};

// The session's directory binding replaced by a hooked one on the same
// credentials; the session owns it.
HookedBinding* hookDirectory(const Lab& lab, KqSession& session)
{
    auto hooked = std::make_unique<HookedBinding>(lab.realm(), session.machineCache(), &session.agent->krbContext,
                                                  false, "", "");
    // The pointer is taken before the move, after which the session's binding owns the object. It
    // is valid only while that binding keeps this directory, so a caller must not delete it.
    HookedBinding* directory = hooked.get();
    session.binding->setBinding(std::move(hooked));
    return directory;
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(KqStoreLoadPeer, LostConnectionOrFailedCommitLeavesTheLiveFile)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        JoinedZh joined(lab, session);
        ::unlink(sam::kKQCachePath);
        {
            sam::SamLoader first;
            // This must succeed, because a missing file reads as an empty string and the later
            // comparisons would then have no real store to protect.
            ASSERT_TRUE(first.loadSam(true, false, nullptr));
        }
        const std::string live = contentOf(sam::kKQCachePath);
        const std::string next = std::string(sam::kKQCachePath) + ".new";
        HookedBinding* directory = hookDirectory(lab, session);
        RecordCapture records("sam.loader");

        // The thread's disconnection count moves during the load.
        bool counted = false;
        directory->onAssignments = [&counted] {
            // Raised once, in the context of the thread that runs the load. The load notices that
            // the count has moved since it began and gives up the installation, although the rows
            // were written.
            if (!counted)
                ++NetworkState::threadContext().disconnectCount;
            counted = true;
        };
        {
            sam::SamLoader loader;
            EXPECT_FALSE(loader.loadSam(true, true, nullptr));
        }
        EXPECT_EQ(RecordCapture::count("Disconnection detected. DB: " + next + " update fail"), 1u);
        EXPECT_TRUE(contentOf(sam::kKQCachePath) == live) << "the live file is unchanged";
        EXPECT_TRUE(present(next)) << "left for the next load";

        // The closing work fails: nothing committed, nothing installed. (The
        // object cache is emptied so that the members are looked up again.)
        (void)session.cache.flush(true);
        // Declared before the hook because the hook reaches into it: the store under construction
        // is in its db member, and the hook writes on that same connection.
        sam::SamLoader loader;
        int fired = 0;
        std::string refused;
        directory->onAssignments = [&loader, &fired, &refused] {
            // The searches made before the store is open return here without being counted, since
            // the first test ends the condition. Once db is set, the first search goes on and
            // later ones are stopped by the counter.
            if (!loader.db || fired++ > 0)
                return;
            try {
                // Takes an index name that the closing work needs. The creation succeeds now, and
                // close then fails when it comes to create its own index of that name.
                loader.db->exec("create index idx1 on role(name);");
            } catch (const std::exception& e) {
                refused = e.what();
            }
        };
        EXPECT_FALSE(loader.loadSam(true, true, nullptr));
        // The session outlives the loader and the two variables that the hook refers to, so the
        // hook is removed before they go out of scope.
        directory->onAssignments = nullptr;
        EXPECT_GT(fired, 0);
        // An empty text shows that the hook's own statement was accepted, so the failure really
        // comes from the closing work.
        EXPECT_EQ(refused, "");
        EXPECT_EQ(RecordCapture::count("DB: " + next + " was not committed, not installed"), 1u);
        EXPECT_EQ(RecordCapture::count("update successfully"), 0u);
        EXPECT_TRUE(contentOf(sam::kKQCachePath) == live) << "the live file is unchanged";
    });
}

TEST(KqStoreLoadPeer, AQueryWithoutStoreAndALoadThatQueriesBothFinish)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        setThreadCount(true);
        KqSession session(lab);
        JoinedZh joined(lab, session);
        ::unlink(sam::kKQCachePath);
        (void)session.cache.flush(true);
        HookedBinding* directory = hookDirectory(lab, session);

        // The load's thread asks the store from inside the load (once the
        // other thread's query is waiting for that load).
        std::atomic<bool> queryStarted{false};
        std::atomic<int> nested{0};
        directory->onAssignments = [&] {
            // Stays idle until the second thread is about to be started, then lets one search
            // through. The counter also stops the nested query's own searches from entering the
            // hook again.
            if (!queryStarted || nested++ > 0)
                return;
            ADObject alice = personWithGroups({});
            uint32_t rights = 0;
            bool visible = false;
            try {
                sam::GetSysRights(alice, rights, visible, false);
            } catch (const std::exception&) {
                // No store yet: the nested query's own load skips.
            }
        };
        std::thread loader([] { sam::ReloadAll(true, true, nullptr); });
        // The query must arrive while the load is running, so the second thread is not started
        // before the load has counted itself.
        while (sam::activeLoaders == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queryStarted = true;
        bool answered = false;
        std::thread query([&] {
            ADObject alice = personWithGroups({});
            try {
                sam::IsSandBoxed(alice, false);
                answered = true;
            } catch (const std::exception&) {
                // Both outcomes count as an answer. The test is about the two threads not blocking
                // each other, and whether a store was ready in time depends on their timing.
                answered = true;
            }
        });
        // If the load and the query waited for each other, these joins would never return; a
        // deadlock shows as a hang and not as a failed check.
        loader.join();
        query.join();
        EXPECT_TRUE(answered);
        // Without a nested query the threads could finish without having met the case under test.
        EXPECT_GT(nested.load(), 0) << "the load asked the store";
        EXPECT_TRUE(present(sam::kKQCachePath));
        EXPECT_EQ(sam::storeLock.writerFlag(), 0);
        EXPECT_EQ(sam::activeLoaders, 0);
        directory->onAssignments = nullptr;
    });
}

TEST(KqStoreLoadPeer, EnabledKeepsTheLastCompletedStoreTest)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        ZoneHierarchy::instance().hierarchical = false;
        Props().put("kset.schema", "KIVSCHEMA");
        // The last answer is kept for the whole process, so it is cleared to start from "no test
        // completed yet".
        sam::resetStoreTestAnswer();
        Props().put("kset.zonename", zoneDN(lab, "zc"));
        EXPECT_TRUE(sam::Enabled());
        EXPECT_EQ(sam::lastStoreTestAnswer(), 1);
        // zx's store has no application: the test cannot be made.
        Props().put("kset.zonename", zoneDN(lab, "zx"));
        // IsStoreEnabled answers false for this same zone. Enabled sees that the test was not
        // completed and repeats the 1 from zc, so a directory fault does not switch the feature
        // off.
        EXPECT_TRUE(sam::Enabled()) << "the last completed test's answer";
        EXPECT_EQ(sam::lastStoreTestAnswer(), 1);
        // A completed test that says disabled disables at once, and is kept.
        Props().put("kset.zonename", zoneDN(lab, "zn"));
        EXPECT_FALSE(sam::Enabled());
        EXPECT_EQ(sam::lastStoreTestAnswer(), 0);
        Props().put("kset.zonename", zoneDN(lab, "zx"));
        // The file is put there to separate two rules. If Enabled looked at the file it would now
        // say true; false shows that a remembered answer comes first.
        std::ofstream(sam::kKQCachePath).put('\n');
        EXPECT_FALSE(sam::Enabled()) << "the last completed test's answer, whatever the file";
        // Before any completed test: whether the store file exists.
        sam::resetStoreTestAnswer();
        ::unlink(sam::kKQCachePath);
        EXPECT_FALSE(sam::Enabled());
        std::ofstream(sam::kKQCachePath).put('\n');
        // A single newline is no valid store, yet the answer is true: at this point only the
        // existence of the file counts, not its contents.
        EXPECT_TRUE(sam::Enabled());
        ::unlink(sam::kKQCachePath);
        Props().put("kset.zonename", "");
        Props().put("kset.schema", "");
    });
}

TEST(KqStoreLoadPeer, ComputerRoleMarkerDecidesTheNextReload)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        JoinedZh joined(lab, session);
        ::unlink(sam::kKQCachePath);
        {
            sam::SamLoader loader;
            ASSERT_TRUE(loader.loadSam(true, true, nullptr));
        }
        // The host is looked up by the SID that JoinedZh found, and an empty result would make the
        // marker checks below meaningless.
        ADObject computer = session.agent->find(SID(joined.hostSid), UserObjectHelper::attrList(), 7);
        ASSERT_FALSE(isEmptyObject(computer));
        ADObject marker;
        // This loader has loaded nothing itself, so the marker it finds can come only from the
        // session's object cache, where the load above left it.
        sam::SamLoader loader;
        RecordCapture records("sam.loader");
        // The marker the load cached names vx-crg1 and the host's groups.
        loader.computerRolesRequireUpdate(computer, marker, 7);
        EXPECT_EQ(RecordCapture::count("Found search marker in cache for groups of computer role."), 1u);
        ASSERT_TRUE(marker.attributeExists("_groupSidList", true));
        EXPECT_EQ(marker["_groupSidList"].size(), 1u);
        EXPECT_EQ(std::string(marker["_vexoldapFilter"]), "SamLoaderGroupForComputerRoles");
        EXPECT_EQ(std::string(marker["_dn"]), "CN=SearchMark,CN=VORANTIS MARKER,localhost");

        // Without the marker the computer roles are read again.
        (void)session.cache.flush(true);
        RecordCapture::take();
        // Earlier records were taken just before, so the count below covers this call alone. With
        // the cache flushed there is nothing to compare the host's groups with, and the answer is
        // to read the roles again.
        EXPECT_TRUE(loader.computerRolesRequireUpdate(computer, marker, 7));
        EXPECT_EQ(RecordCapture::count("Computer roles search marker object not in cache."), 1u);
    });
}

TEST(KqStoreLoadPeer, TwoForcedLoadsAtOnceLoadOnce)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        setThreadCount(true);
        KqSession session(lab);
        JoinedZh joined(lab, session);
        ::unlink(sam::kKQCachePath);
        (void)session.cache.flush(true);
        HookedBinding* directory = hookDirectory(lab, session);
        // The first load holds on its first directory search until the
        // second caller has had time to find it active (ten seconds at most).
        std::atomic<bool> secondStarted{false};
        std::atomic<bool> held{false};
        directory->onAssignments = [&] {
            // The exchange lets exactly one search hold the load, even if two threads arrive
            // together; every later search passes straight through.
            if (held.exchange(true))
                return;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!secondStarted && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The second thread sets its flag before it calls loadSam, so the flag alone does not
            // prove that it has found the active load. The pause gives it time to get there.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        RecordCapture records("sam.loader.marker");
        bool first = false;
        // Starts as the opposite of the expected result, as does first, so that neither check can
        // pass when its thread never stored an answer.
        bool second = true;
        std::thread one([&] {
            sam::SamLoader loader;
            first = loader.loadSam(true, true, nullptr);
        });
        while (sam::activeLoaders == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread two([&] {
            secondStarted = true;
            sam::SamLoader loader;
            second = loader.loadSam(true, true, nullptr);
        });
        one.join();
        two.join();
        directory->onAssignments = nullptr;
        EXPECT_TRUE(first);
        EXPECT_FALSE(second) << "the first installed a file";
        // Both calls are forced, yet only one load starts. The second waits for the first and,
        // finding that a file was installed meanwhile, returns false without loading.
        EXPECT_EQ(RecordCapture::count("start db load"), 1u);
        EXPECT_EQ(RecordCapture::count("ping active loaders found, waiting"), 1u);
    });
}

TEST(KqStoreLoadPeer, ComputerRolesByEachAlgorithm)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string base = toLower(domainToDN(lab.domain()));
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        JoinedZh joined(lab, session);
        RecordCapture records("sam.loader");
        for (const char* algorithm : {"0", "1", "2"}) {
            SCOPED_TRACE(algorithm);
            // The property is changed between loads in one process, so it has to be read at each
            // load and not once at start.
            Props().put("agentrix.kq.load.computerrole.algorithm", algorithm);
            ::unlink(sam::kKQCachePath);
            RecordCapture::take();
            sam::SamLoader loader;
            EXPECT_TRUE(loader.loadSam(true, true, nullptr));
            // The three algorithms must agree on the result: one row for cr1, whose group vx-crg1
            // contains the host, and nothing for cr2. Only the way of searching differs.
            EXPECT_EQ(query(sam::kKQCachePath,
                            "select computer_role, principal from assignment where computer_role is not null;"),
                      "cr1|cn=vx-u1,ou=vexo," + base + "\n");
            EXPECT_EQ(RecordCapture::count(std::string("Search Computer Roles using algorithm ") + algorithm), 1u);
            EXPECT_EQ(RecordCapture::count("Machine is member of group(vx-crg1@vexolab.test), adding computer role(cr1"),
                      1u);
            EXPECT_EQ(RecordCapture::count("adding computer role(cr2"), 0u);
        }
        // Algorithm 2 searches the host's groups by name (any case).
        bool named = false;
        for (const std::string& record : RecordCapture::matching("Search Computer Roles using algorithm 2"))
            named = named || toLower(record).find("(msds-azapplicationdata=group=vx-crg1@vexolab.test)") != std::string::npos;
        EXPECT_TRUE(named);
        Props().put("agentrix.kq.load.computerrole.algorithm", "");
    });
}

TEST(KqStoreLoadPeer, ComputerRoleAdministration)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string u2 = "CN=vx-u2,OU=vexo," + domainToDN(lab.domain());
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        JoinedZh joined(lab, session);
        ADObject role = sam::SearchComputerRole(*session.binding, zoneDN(lab, "zh"), "cr1");
        ASSERT_FALSE(isEmptyObject(role));
        EXPECT_EQ(std::string(role["msDS-AzScopeName"]), "cr1");
        // An unknown name gives an empty object and no exception, so callers have to test the
        // result before they use it.
        EXPECT_TRUE(isEmptyObject(sam::SearchComputerRole(*session.binding, zoneDN(lab, "zh"), "cr9")));
        ADObject user = session.binding->fetch(u2, GroupObjectHelper::attrList(), "(objectclass=*)", 0x7, false);
        ASSERT_FALSE(isEmptyObject(user));
        // The refusal depends on how the session's binding spells its domain, so it is checked
        // only when the spelling differs from "vexolab.test". With that exact spelling the block
        // is skipped and vx-u2 is added only below.
        if (session.binding->getDomain() != "vexolab.test") {
            try {
                sam::AddPrincipalToComputerRole(*session.binding, role, user);
                ADD_FAILURE() << "a caching binding of another spelling was used";
            } catch (const BadDataException& e) {
                EXPECT_STREQ(e.what(), "AD Binding not available to add principal to computer role in AD. ");
            }
        }
        // A directory binding of the realm's spelling: a clone for the
        // group's domain does the change.
        ADBinding direct(lab.realm(), session.machineCache(), &session.agent->krbContext, false, "", "");
        // Has no check of its own: an exception would end the block, and the effect is read from
        // the directory afterwards.
        sam::AddPrincipalToComputerRole(direct, role, user);
    });
    // Read back by the separate tool, so a change that had reached only an object cache would not
    // pass.
    const std::string members = azstore(lab, {"members", "vx-crg1"}).output;
    EXPECT_NE(toLower(members).find(toLower(u2)), std::string::npos) << members;
    // The DC's database is shared by the tests of this program. If vx-u2 stayed in the group,
    // later tests and runs would start from a changed membership.
    azstore(lab, {"delmember", "vx-crg1", u2});
}

}  // namespace
}  // namespace vexo::test
