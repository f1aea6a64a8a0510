// A whole load against the lab's dc1: the joined zone zh (a hierarchical
// zone through a scripted level-1 schema; its store from
// tests/fixtures/kq/azstore.ldif) loaded into "/var/tolvenor/kq.cache" by
// the loader's own entry point, skipped when nothing changed, forced by the
// pre-stage file, and a non-forced call skipped while a load is active. The
// host computer is the lab's domain controller.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "kq/kqcache.h"
#include "kq/samloader.h"
#include "kq/samreader.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "tests/kq/peer/kq_peer_support.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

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
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// zh as the joined zone of a hierarchical zone tree, the DC the host.
class JoinedZh {
public:
    JoinedZh(const Lab& lab, KqSession& session)
    {
        auto schema = std::make_shared<ScriptedSchema>();
        schema->zoneObject = ADObject(zoneDN(lab, "zh"));
        schema->zoneObject["_dn"] = zoneDN(lab, "zh");
        schema->zoneObject["name"] = std::string("zh");
        m_level = std::make_unique<ScopedSchemaLevel>(schema, "zh");
        ZoneHierarchy::instance().hierarchical = true;
        const std::string dcName = lab.dcName().substr(0, lab.dcName().find('.'));
        ADObjectList hosts = session.binding->search("(sAMAccountName=" + toUpper(dcName) + "$)", "",
                                                     GroupObjectHelper::attrList(), 2, 0, 0x7, false, false);
        if (hosts && !hosts->empty())
            hostSid = hosts->front().getSID().toString();
        Props().put("kset.hostsid", hostSid);
        sam::SamReader::Reload();
    }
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
            sam::SamLoader loader;
            EXPECT_TRUE(loader.loadSam(true, false, nullptr));
        }
        EXPECT_EQ(RecordCapture::count("DB: /var/tolvenor/kq.cache update successfully"), 1u);
        EXPECT_EQ(RecordCapture::count("->using store " + zoneDN(lab, "zh")), 1u);
        EXPECT_FALSE(present(next)) << "renamed over the live file";
        EXPECT_EQ(query(live, "select name from role order by name;"), "admin/zh\nnight/zh\nshell/zh\n");
        EXPECT_EQ(query(live, "select name from pam;"), "pam-sshd/zh\n");
        const FileId installed = fileId(live);

        // Nothing changed since: the store is kept.
        RecordCapture::take();
        {
            sam::SamLoader loader;
            EXPECT_FALSE(loader.loadSam(false, false, nullptr));
        }
        EXPECT_EQ(RecordCapture::count("update successfully"), 0u);
        EXPECT_EQ(fileId(live), installed) << "same inode and modification time";

        // The pre-stage file forces a load and is removed after it.
        std::ofstream("/var/tolvenor/.prestage.success").put('\n');
        {
            sam::SamLoader loader;
            EXPECT_TRUE(loader.loadSam(false, false, nullptr));
        }
        EXPECT_FALSE(present("/var/tolvenor/.prestage.success"));
        EXPECT_NE(fileId(live).inode, installed.inode) << "a new file";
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
        EXPECT_TRUE(sam::GetDBTime(time));
        EXPECT_GT(time, 0);
        EXPECT_EQ(sam::SamReader::PoolSize(), 1u);
        sam::ReloadAll(true, false, &status);
        EXPECT_EQ(sam::SamReader::PoolSize(), 0u);

        // Another load active: a non-forced call skips with its status
        // word, so does a forced one from a background worker.
        {
            Lock lock(sam::loaderMutex);
            ++sam::activeLoaders;
        }
        struct Row {
            bool force;
            bool fromDirectory;
            bool worker;
            int status;
        };
        for (const Row& row : {Row{false, false, false, 1}, Row{false, true, false, 5}, Row{true, false, true, 3}}) {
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

}  // namespace
}  // namespace vexo::test
