// Real files: secure-open statuses, settings values, list files, the
// always-permitted list, the 64-bit libdirapi stand-in, queries and pings,
// all through the 64-bit static build inside the sandbox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/pelkit/nssQueryDaemon.h"
#include "lib/pelkit/pkw_secure.h"
#include "lib/pelkit/value_list.h"
#include "lib/pelkit/zq_auditlevel.h"
#include "nss/nsslam.h"
#include "tests/nss/fixture.h"

using namespace nsstest;

namespace {

class Files : public ::testing::Test {
protected:
    NssSandbox f;
};

TEST_F(Files, SecureOpenStatuses)
{
    f.seed("/etc/t/good", "x\n")
        .seed("/etc/t/uid3", "x\n", 0644, 3)
        .seed("/etc/t/uid5", "x\n", 0644, 5)
        .seed("/etc/t/ww", "x\n", 0666)
        .seed("/etc/t/hard", "x\n");
    f.sandbox().seedLink("/etc/t/link", "/etc/t/good");
    f.run([&] {
        ASSERT_EQ(link("/etc/t/hard", "/etc/t/hard2"), 0);
        ASSERT_EQ(mkfifo("/etc/t/fifo", 0644), 0);
        struct {
            const char* path;
            int flags;
            int relax;
            int status;
        } rows[] = {
            {"/etc/t/good", O_RDONLY, 0, PKW_SECURE_OK},
            {"/etc/t/uid3", O_RDONLY, 0, PKW_SECURE_OK},
            {"/etc/t/uid5", O_RDONLY, 0, PKW_SECURE_BAD_OWNER},
            {"/etc/t/uid5", O_RDONLY, PKW_ALLOW_ANY_OWNER, PKW_SECURE_OK},
            {"/etc/t/ww", O_RDONLY, 0, PKW_SECURE_WORLD_WRITABLE},
            {"/etc/t/ww", O_RDONLY, PKW_ALLOW_WORLD_WRITABLE, PKW_SECURE_OK},
            {"/etc/t/link", O_RDONLY, 0, PKW_SECURE_SYMBOLIC_LINK},
            {"/etc/t/link", O_RDONLY, PKW_FOLLOW_SYMLINKS, PKW_SECURE_OK},
            {"/etc/t/hard", O_RDONLY, 0, PKW_SECURE_HARD_LINKED},
            {"/etc/t/hard", O_RDONLY, PKW_ALLOW_HARD_LINKS, PKW_SECURE_OK},
            {"/etc/t/fifo", O_RDONLY, 0, PKW_SECURE_NOT_REGULAR},
            {"/etc/t/good", O_RDONLY | O_TRUNC, 0, PKW_SECURE_INVALID},
            {"/etc/t/missing", O_RDONLY, 0, PKW_SECURE_NOT_FOUND},
        };
        for (const auto& r : rows) {
            int status = -1;
            int fd = pkwSecureOpen(r.path, r.flags, 0, r.relax, &status);
            EXPECT_EQ(status, r.status) << r.path << " relax " << r.relax;
            EXPECT_EQ(fd >= 0, r.status == PKW_SECURE_OK) << r.path;
            if (fd >= 0) {
                EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
                close(fd);
            }
        }
        EXPECT_EQ(readFile("/etc/t/good"), "x\n");  // the refused O_TRUNC left it whole
        int status = -1;
        int fd = pkwSecureOpen("/etc/t/good", O_WRONLY | O_TRUNC, 0, 0, &status);
        EXPECT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(readFile("/etc/t/good"), "");
        fd = pkwCreateChecked("/etc/t/new", 0600, 2, &status);
        EXPECT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(pkwCreateChecked("/etc/t/new", 0600, 2, &status), -1);
        EXPECT_EQ(status, PKW_SECURE_EXISTS);
        fd = pkwCreateChecked("/etc/t/new", 0600, 0, &status);
        EXPECT_GE(fd, 0);
        close(fd);
        FILE* s = pkwFdopenChecked("/etc/t/appended", 0600, 1, &status);
        ASSERT_NE(s, nullptr);
        fclose(s);
        EXPECT_EQ(pkwFopenChecked("/etc/t/ww", &status), nullptr);
        EXPECT_EQ(status, PKW_SECURE_WORLD_WRITABLE);
        s = pkwFopenUnchecked("/etc/t/ww", &status);
        ASSERT_NE(s, nullptr);
        fclose(s);
    });
}

TEST_F(Files, SettingsValues)
{
    f.seed("/var/tolvenor/kset.host", "  host1 \n")
        .seed("/var/tolvenor/kset.site", "Default\tSite\n")
        .seed("/var/tolvenor/kset.domain", "")
        .seed("/var/tolvenor/kset.zonename", "CN=z1,CN=Zones,DC=x\n");
    f.run([&] {
        std::string text = "x: 1\n";
        FILE* stream = fmemopen(text.data(), text.size(), "r");
        PkwProps* props = nullptr;
        ASSERT_EQ(newPropsFromStream(&props, stream, 0, 0), 0);
        fclose(stream);
        auto value = [&](const char* name) {
            PkwPropEntry* e = pkwFindEntry(props, PKW_ENTRY_KSET, name);
            return std::string(e && e->value ? e->value : "<none>");
        };
        EXPECT_EQ(value("JOINNAME"), "host1");
        EXPECT_EQ(value("SITE"), "<unknown>");
        EXPECT_EQ(value("DOMAIN"), "<unknown>");
        EXPECT_EQ(value("ZONE"), "z1");
        EXPECT_EQ(getProperty(props, "ZONE", nullptr), nullptr);  // settings values are no properties
        freeProps(props);
    });
}

TEST_F(Files, ListFiles)
{
    f.seed("/etc/l/good", "alice bob,carol\n# dave\n")
        .seed("/etc/l/ww", "x\n", 0666)
        .seed("/etc/l/owner", "x\n", 0644, 1000);
    f.run([&] {
        std::string text = "good: file:/etc/l/good\nww: file:/etc/l/ww\nowner: file:/etc/l/owner\n"
                           "missing: file:/etc/l/none\nesc: fi\\le:/etc/l/good\n";
        FILE* stream = fmemopen(text.data(), text.size(), "r");
        PkwProps* props = nullptr;
        newPropsFromStream(&props, stream, 0, 0);
        fclose(stream);
        auto items = [](PkwValueList* l) {
            std::vector<std::string> out;
            for (PkwValueItem* i = l ? l->firstItem : nullptr; i; i = i->next)
                out.push_back(i->get(i, 0));
            return out;
        };
        using V = std::vector<std::string>;
        int status = 1;
        EXPECT_EQ(items(getValueList(props, "good", nullptr, &status)), (V{"alice", "bob", "carol"}));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(items(getValueList(props, "ww", "root,bin", &status)), (V{"root", "bin"}));
        EXPECT_EQ(status, -125);
        EXPECT_EQ(getValueList(props, "ww2", "file:/etc/l/ww", &status), nullptr);
        EXPECT_EQ(status, -125);
        EXPECT_EQ(getValueList(props, "owner", nullptr, &status), nullptr);
        EXPECT_EQ(status, -125);
        EXPECT_EQ(getValueList(props, "missing", nullptr, &status), nullptr);
        EXPECT_EQ(status, -2);
        EXPECT_EQ(items(getValueList(props, "esc", nullptr, &status)), (V{"alice", "bob", "carol"}));
        freeProps(props);
    });
}

// A FIFO in place of a settings file, and list files beyond the limit:
// nothing blocks, nothing is read into memory without bound.
TEST_F(Files, FifoAndEndlessFilesAreNotRead)
{
    f.seed("/var/tolvenor/kset.site", "Default\n").seed("/etc/l/huge", "").seed("/etc/l/largest", "");
    f.run([&] {
        unlink("/var/tolvenor/kset.host");
        ASSERT_EQ(mkfifo("/var/tolvenor/kset.host", 0644), 0);
        ASSERT_EQ(truncate("/etc/l/huge", PKW_MAX_FILE_SIZE + 1), 0);
        ASSERT_EQ(truncate("/etc/l/largest", PKW_MAX_FILE_SIZE), 0);
        std::string text = "huge: file:/etc/l/huge\n";
        FILE* stream = fmemopen(text.data(), text.size(), "r");
        PkwProps* props = nullptr;
        ASSERT_EQ(newPropsFromStream(&props, stream, 0, 0), 0);
        fclose(stream);
        PkwPropEntry* host = pkwFindEntry(props, PKW_ENTRY_KSET, "JOINNAME");
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host->value, "<unknown>");
        PkwPropEntry* site = pkwFindEntry(props, PKW_ENTRY_KSET, "SITE");
        ASSERT_NE(site, nullptr);
        EXPECT_STREQ(site->value, "Default");

        int status = 0;
        PkwValueList* list = getValueList(props, "huge", "d1", &status);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->firstItem, nullptr);
        EXPECT_STREQ(list->firstItem->get(list->firstItem, 0), "d1");
        EXPECT_EQ(list->firstItem->next, nullptr);
        EXPECT_EQ(status, -5);
        freeProps(props);

        int secure = -1;
        EXPECT_EQ(pkwFopenChecked("/etc/l/huge", &secure), nullptr);
        EXPECT_EQ(secure, PKW_SECURE_TOO_LARGE);
        FILE* largest = pkwFopenChecked("/etc/l/largest", &secure);
        ASSERT_NE(largest, nullptr);
        EXPECT_EQ(secure, PKW_SECURE_OK);
        fclose(largest);
    });
}

TEST_F(Files, AuditLevelRulesFromFiles)
{
    f.seed("/etc/tolvenor/user.ignore", "root::0:localuser\nbob\ncarol:audit_required\n")
        .seed("/etc/tolvenor/uid.ignore", "1234\n")
        .seed("/etc/ov.lst", "bob:no_audit\n")
        .seed("/etc/tolvenor/share/apu.lst", "carol:x:1:1:c:/home/carol:/bin/sh\nx:x:1\n" + std::string(1100, 'q') +
                                                 "\n");
    f.conf("nss.user.override.userlist: file:/etc/ov.lst\n");
    f.run([&] {
        nssModuleInit();
        ClientContext context;
        InitClientContext(&context, LRPC2MessageTable(), 107, nssModuleProperties(), 0, "d", "syslog", "log", "INFO");
        EXPECT_EQ(RuvIsNonBlockingUser(&context, "root"), 1);
        EXPECT_EQ(RuvIsNonBlockingUser(&context, "bob"), 1);
        EXPECT_EQ(RuvIsNonBlockingUser(&context, "erin"), 0);
        EXPECT_EQ(RuvIsNonBlockingUID(&context, 1234), 1);
        EXPECT_EQ(RuvIsNonBlockingUID(&context, 0), 0);
        EXPECT_EQ(getAuditLevel(&context, "bob"), 1);  // from the override list
        EXPECT_EQ(RuvIsAlwaysPermittedLogin(&context, "carol"), 1);
        EXPECT_EQ(RuvIsAlwaysPermittedLogin(&context, "x"), 0);
        EXPECT_EQ(RuvIsAlwaysPermittedLogin(&context, "bob"), 0);
        EXPECT_EQ(RuvGetAuditLevelFromAgentrix(&context, "alice"), 1);  // the 64-bit stand-in's table
        EXPECT_EQ(RuvGetAuditLevelFromAgentrix(&context, "nobody-there"), 3);
        EXPECT_EQ(RuvReloadAuditLevel(&context), 1);
        destroyClientContext(&context, 1);
    });
}

TEST_F(Files, QueriesAndPings)
{
    if (!lrpc2test::PloverdStandIn::available())
        FAIL() << "missing from this build: the stand-in daemon";
    f.run([&] {
        char path[PKW_SOCKET_PATH_SIZE];
        ASSERT_EQ(getCachedSocketPath(path), 1);
        EXPECT_STREQ(path, "/var/skaldrin/audit");
        ClientContext context;
        InitClientContext(&context, LRPC2MessageTable(), 107, nullptr, 0, "d", "syslog", "log", "INFO");
        EXPECT_EQ(PingPloverd(&context), 0);  // nobody listens yet
        LRPC2Msg* reply = nullptr;
        EXPECT_EQ(openAndQueryPasswdByName2(path, &reply, "alice", 5, 60, 0, 0), LRPC2_ERR_BAD_SESSION);
        EXPECT_EQ(reply, nullptr);

        auto daemon = startDaemon(f);
        ASSERT_TRUE(daemon->ready());
        EXPECT_EQ(PingPloverd(&context), 1);
        for (int id : {500, 1500}) {
            int rc = id == 500 ? openAndQueryPasswdByName(path, &reply, "alice", 5, 60, 0)
                               : openAndQueryPasswdByName2(path, &reply, "alice", 5, 60, 1, 0);
            ASSERT_EQ(rc, 0);
            int found = 0;
            EXPECT_EQ(LRPC2MsgGetBool(reply, &found), 0);
            EXPECT_EQ(found, 1);
            LRPC2MsgFree(reply);
        }
        ASSERT_EQ(openAndQueryPasswdByUid(path, &reply, f.alice().uid, 5, 60, 0), 0);
        LRPC2MsgFree(reply);
        ASSERT_EQ(openAndQueryPasswdByUid2(path, &reply, 1, 5, 60, 0, 0), 0);
        int found = 1;
        LRPC2MsgGetBool(reply, &found);
        EXPECT_EQ(found, 0);
        LRPC2MsgFree(reply);
        std::string requests = daemon->requests();
        EXPECT_NE(requests.find("ZQPing"), std::string::npos) << requests;
        EXPECT_NE(requests.find("NSSGetPasswdDataByName[\"alice\"]"), std::string::npos) << requests;
        EXPECT_NE(requests.find("NSSGetPasswdDataByName2[\"alice\",True]"), std::string::npos) << requests;
        EXPECT_NE(requests.find("NSSGetPasswdDataByUID2[u1,False]"), std::string::npos) << requests;
        EXPECT_EQ(exchangeIgnoringSigpipe(nullptr, LRPC2MessageTable(), nullptr, &reply, 0), LRPC2_ERR_BAD_SESSION);
        destroyClientContext(&context, 0);
    });
}

TEST_F(Files, SocketPathFollowsTheConfiguration)
{
    struct {
        std::string conf;
        std::string path;
    } rows[] = {{"", "/var/skaldrin/audit"}, {"ploverd.socket: other\n", "/var/skaldrin/other"},
                {"ploverd.socket: /run/pl\n", "/run/pl"}};
    for (const auto& row : rows) {
        NssSandbox g;
        g.conf(row.conf);
        g.run([&] {
            char path[PKW_SOCKET_PATH_SIZE];
            EXPECT_EQ(getDefaultSocketPath(path, sizeof path), 1);
            EXPECT_EQ(path, row.path);
            char small[4];
            EXPECT_EQ(getPloverdSocketPath(nullptr, small, sizeof small, 0), 0);
        });
    }
}

}  // namespace
