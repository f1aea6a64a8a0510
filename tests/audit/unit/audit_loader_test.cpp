#include "audit/audit_trail_plugin.h"
#include "audit/audit_trail_zq_libloader.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <string>

using namespace vexo;
using vexo::test::AuditTestEnv;
using vexo::test::ParamBuilder;
using vexo::test::runInChild;

namespace {

bool mapped(const std::string& path)
{
    return vexo::test::slurpFile("/proc/self/maps").find(path) != std::string::npos;
}

}  // namespace

TEST(AuditLoader, MissingLibraryIsLookedForOnce)
{
    runInChild([] {
        AuditTestEnv env;
        EXPECT_FALSE(ATZqLibDynamicLoader::instance()->isReady());
        EXPECT_EQ(ATZqLibDynamicLoader::instance()->state(), ATZqLibDynamicLoader::MISSING);
        auto lines = env.logMatching("Unable to locate ZQ audit trail library " + env.libPath() + " (errno=2)");
        EXPECT_EQ(lines.size(), 1u);
        env.placeLibrary();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(ATZqLibDynamicLoader::instance()->isReady());
        EXPECT_EQ(env.logMatching("Unable to locate ZQ audit trail library").size(), 1u);
        EXPECT_TRUE(env.callLines().empty());
    });
}

TEST(AuditLoader, UnloadableFileIsTriedAgain)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeFile(std::string(200, 'x') + "\nnot a library\n");
        for (int i = 0; i < 2; ++i) {
            auto loader = ATZqLibDynamicLoader::instance();
            EXPECT_FALSE(loader->isReady());
            EXPECT_EQ(loader->state(), ATZqLibDynamicLoader::OPEN_FAILED);
        }
        auto lines = env.logMatching("Fail to load library " + env.libPath() + ", reason:");
        EXPECT_EQ(lines.size(), 2u);
        for (const std::string& line : lines) {
            EXPECT_NE(line.find("invalid ELF header"), std::string::npos) << line;
            EXPECT_TRUE(vexo::test::endsWith(line, ", will try again in next round")) << line;
        }
    });
}

TEST(AuditLoader, LibraryWithoutInstallationName)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeLibrary("zuriveriz-noinstname", "version=1.2.3\nmin_version=1.0.0\ninstallation_name=X\n");
        auto loader = ATZqLibDynamicLoader::instance();
        ASSERT_TRUE(loader->isReady());
        char* name = reinterpret_cast<char*>(0x1);
        int flag = 0;
        EXPECT_EQ(loader->getInstallationName(&name, &flag), 0);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(flag, 1);
        ParamBuilder p;
        p.text("T-1");
        struct timeval when {};
        EXPECT_EQ(SetAuditTrailEvent_Syslog("Vorantis Suite", "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1,
                                            &p.list()),
                  0);
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("ZQInst=N/A "), std::string::npos) << records[0];
    });
}

TEST(AuditLoader, LibraryWithoutCommandIsNotReady)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeLibrary("zuriveriz-nocommand");
        EXPECT_FALSE(ATZqLibDynamicLoader::instance()->isReady());
        EXPECT_FALSE(ATZqLibDynamicLoader::instance()->isReady());
        EXPECT_EQ(ATZqLibDynamicLoader::instance()->state(), ATZqLibDynamicLoader::LOADED);
        EXPECT_TRUE(env.callsMatching("AtapiGetVer").empty());
        EXPECT_EQ(FindZQAuditTrailLib(), 1);
    });
}

TEST(AuditLoader, VersionRule)
{
    struct Row {
        const char* version;
        const char* minimum;
        bool accepted;
        std::string line;
    } rows[] = {
        {"0.9.9", "1.0.0", false,
         "The KIV min support version 1.0.0 is newer than ZQ audit trail library version 0.9.9, the logging to ZQ "
         "is skipped. please update ZQ audit trail library"},
        {"1.0.0", "9.9.9", true, ""},
        {"1.0.1", "1.0.1", false,
         "The ZQ audit trail library min support version 1.0.1 is newer than KIV version 1.0.0, the logging to ZQ "
         "is skipped. please update KIV"},
        {"1.0.1", "1.0.0", true, ""},
        {"2.0.0", "1.10.0", false, "min support version 1.10.0 is newer than KIV version 1.0.0"},
    };
    for (const Row& row : rows) {
        runInChild([&] {
            AuditTestEnv env;
            env.placeLibrary("zuriveriz",
                             std::string("version=") + row.version + "\nmin_version=" + row.minimum + "\n");
            auto loader = ATZqLibDynamicLoader::instance();
            EXPECT_EQ(loader->isReady(), row.accepted) << row.version << " / " << row.minimum;
            EXPECT_EQ(loader->versionState(), row.accepted ? ATZqLibDynamicLoader::VERSION_ACCEPTED
                                                           : ATZqLibDynamicLoader::VERSION_REFUSED);
            if (!row.line.empty()) {
                EXPECT_EQ(env.logMatching(row.line).size(), 1u) << row.line;
            }
            // The version is read once per load.
            ATZqLibDynamicLoader::instance();
            EXPECT_EQ(env.callsMatching("AtapiGetVerMajor").size(), 1u);
            if (!row.accepted) {
                struct {
                    const char* typeName;
                } disconnect{"AtapiDisconnectArgs"};
                EXPECT_EQ(loader->command("Disconnect", &disconnect), 1);
                EXPECT_TRUE(env.callsMatching("Disconnect").empty());
            }
        });
    }
}

TEST(AuditLoader, UnloadAfterRefusalSendsNothingAndCloses)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeLibrary("zuriveriz", "version=0.9.9\n");
        auto loader = ATZqLibDynamicLoader::instance();
        EXPECT_FALSE(loader->isReady());
        EXPECT_TRUE(mapped(env.libPath()));
        loader->unloadLibrary();
        EXPECT_FALSE(mapped(env.libPath()));
        EXPECT_TRUE(env.callsMatching("Disconnect").empty());
        EXPECT_EQ(loader->state(), ATZqLibDynamicLoader::NOT_TRIED);
    });
}

TEST(AuditLoader, UnloadAfterAcceptanceDisconnectsAndStartsOver)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeLibrary();
        auto loader = ATZqLibDynamicLoader::instance();
        ASSERT_TRUE(loader->isReady());
        loader->unloadLibrary();
        EXPECT_FALSE(mapped(env.libPath()));
        auto calls = env.callLines();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "Disconnect 0");
        EXPECT_TRUE(ATZqLibDynamicLoader::instance()->isReady());
        EXPECT_EQ(env.callsMatching("AtapiGetVerMajor").size(), 2u);
    });
}
