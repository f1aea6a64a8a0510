// The connection parameters of a chain (UNC parsing, the accessors that
// fill themselves in) and the client list of SmbObject.
#include <gtest/gtest.h>

#include <string>

#include "runtime/error_util.h"
#include "smb/client/smbobject.h"
#include "smb/client/smbparams.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace {

TEST(SmbParams, SetUncSplitsServerAndShare)
{
    struct Row {
        const char* path;
        const char* uncPath;
        const char* server;
        const char* share;
    };
    const Row rows[] = {
        {"\\\\dc1.vexolab.test\\IPC$", "\\\\dc1.vexolab.test\\IPC$", "dc1.vexolab.test", "IPC$"},
        {"//host/share", "\\\\host\\share", "host", "share"},
        {"\\\\host\\IPC$\\x", "\\\\host\\IPC$\\x", "host", "IPC$\\x"},
        {"host\\share", "host\\share", "", ""},
        {"\\host\\share", "\\host\\share", "", ""},
        {"\\\\host", "\\\\host", "", ""},
        {"\\\\\\share", "\\\\\\share", "", "share"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        vexo::SmbParams params("old server", "old share");
        params.setUNC(row.path);
        EXPECT_EQ(params.uncPath, row.uncPath);
        EXPECT_EQ(params.server, row.server);
        EXPECT_EQ(params.share, row.share);
    }
    vexo::SmbParams params("kept", "kept too");
    params.setUNC("");
    EXPECT_EQ(params.uncPath, "");
    EXPECT_EQ(params.server, "kept");
    EXPECT_EQ(params.share, "kept too");
}

TEST(SmbParams, AccessorsFillThemselvesIn)
{
    vexo::SmbParams params;
    EXPECT_EQ(params.getService(), "?????");
    EXPECT_EQ(params.service, "?????");

    // The UNC path is built only from both halves, and required or not.
    params.server = "dc1";
    EXPECT_EQ(params.getUNC(false), "");
    try {
        params.getUNC(true);
        ADD_FAILURE() << "an empty tree passed";
    } catch (const vexo::SMBClientException& e) {
        EXPECT_EQ(e.rc(), 10);
        EXPECT_STREQ(e.what(), "Tree is empty");
    }
    params.share = "IPC$";
    EXPECT_EQ(params.getUNC(true), "\\\\dc1\\IPC$");
    EXPECT_EQ(params.getTreeName(true), "\\\\dc1\\IPC$");

    // The domain from the "domain" setting, upper-cased and kept.
    {
        vexo::test::ScopedKey domain("kset.domain", "vexolab.test");
        EXPECT_EQ(params.getDomain(), "VEXOLAB.TEST");
    }
    EXPECT_EQ(params.getDomain(), "VEXOLAB.TEST");

    // A server that is set is not looked for.
    EXPECT_EQ(params.getServerName(), "dc1");
}

// An SmbObject that only counts its aborts.
class CountingSmbObject : public vexo::SmbObject {
public:
    void pktExchange(vexo::NetBuf&, vexo::NetBuf&, bool) override {}
    int send(vexo::NetBuf&) override { return 0; }
    void connect() override {}
    void disconnect() override {}
    void abortConnect() override { ++aborts; }
    int aborts = 0;
};

TEST(SmbObjectClients, AddRemoveAndAbortInRegistrationOrder)
{
    vexo::test::RecordCapture capture("lindra.smb.smbobject");
    CountingSmbObject used;
    EXPECT_EQ(used.params().service, "?????") << "the default parameters";
    used.abortClients();
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB abort clients"), 0u);

    CountingSmbObject first;
    CountingSmbObject second;
    used.addClient(&first);
    used.addClient(&second);
    used.addClient(&first);
    EXPECT_EQ(used.clientCount(), 3);
    used.abortClients();
    EXPECT_EQ(first.aborts, 2);
    EXPECT_EQ(second.aborts, 1);
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB abort clients"), 3u);

    used.removeClient(&first);
    EXPECT_EQ(used.clientCount(), 1) << "every entry of the pointer goes";
    used.abortClients();
    EXPECT_EQ(first.aborts, 2);
    EXPECT_EQ(second.aborts, 2);
}

}  // namespace
