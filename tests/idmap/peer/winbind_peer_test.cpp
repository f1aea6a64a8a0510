// libkarvex beside Samba's idmapwb.so against the lab DC's winbindd: the
// stand-in's table is filled with what winbindd answers for a user and a
// group, and both plug-ins must then give the same SIDs, names and ids.
#include "tests/idmap/sandbox/idmap_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/lab.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace winbind_peer {
namespace {

using namespace vexo::test::idmap;

constexpr const char* kIdmapWb = "/usr/lib/x86_64-linux-gnu/cifs-utils/idmapwb.so";
// libwbclient knows no other place for winbindd's socket.
constexpr const char* kWinbindDir = "/run/samba/winbindd";

std::string trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// A [global] parameter of the DC's smb.conf.
std::string smbConfValue(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos && trim(line.substr(0, eq)) == key)
            return trim(line.substr(eq + 1));
    }
    return "";
}

// The first word of `wbinfo ARGS` when it succeeds and its output matches.
std::string wbinfo(const std::string& args, const std::regex& expected)
{
    std::string out = trim(runShell("wbinfo " + args));
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, expected)) << "wbinfo " << args << ": " << out;
    return match.size() > 1 ? match[1].str() : "";
}

struct Mapped {
    std::string name;      // as looked up
    std::string unixName;  // as winbindd names the SID
    std::string sidText;
    std::string id;
};

TEST(IdmapWinbindPeer, SameAnswersAsIdmapwb)
{
    vexo::test::Lab lab = vexo::test::Lab::fromEnvironment();
    const std::string smbConf = lab.dir() + "/dc/etc/smb.conf";
    const std::string socketDir = smbConfValue(smbConf, "winbindd socket directory");
    const std::string workgroup = smbConfValue(smbConf, "workgroup");
    ASSERT_FALSE(socketDir.empty()) << "no winbindd socket directory in " << smbConf;
    ASSERT_FALSE(workgroup.empty()) << "no workgroup in " << smbConf;

    // The socket directory lies under /var, which the sandbox overlays; a
    // socket seen through an overlay accepts no connection. So the real
    // directory is cloned as a detached mount first and attached inside.
    int socketTree = ::open_tree(AT_FDCWD, socketDir.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    ASSERT_GE(socketTree, 0) << socketDir << ": " << std::strerror(errno);
    inStandinSandbox([&] {
        std::filesystem::create_directories(kWinbindDir);
        ASSERT_EQ(::move_mount(socketTree, "", AT_FDCWD, kWinbindDir, MOVE_MOUNT_F_EMPTY_PATH), 0)
            << std::strerror(errno);
        std::string ping = runShell("wbinfo -p");
        ASSERT_NE(ping.find("succeeded"), std::string::npos) << "the lab DC's winbindd does not answer: " << ping;

        const std::regex sidOf("^(S-[0-9-]+) ");
        const std::regex number("^([0-9]+)$");
        const std::regex nameOf("^(.+) [0-9]+$");
        Mapped user{workgroup + "\\labuser", "", "", ""};
        Mapped group{workgroup + "\\Domain Users", "", "", ""};
        user.sidText = wbinfo("-n " + shellQuote(user.name), sidOf);
        group.sidText = wbinfo("-n " + shellQuote(group.name), sidOf);
        // winbindd writes some names in its own case ("domain users").
        user.unixName = wbinfo("-s " + user.sidText, nameOf);
        group.unixName = wbinfo("-s " + group.sidText, nameOf);
        user.id = wbinfo("-S " + user.sidText, number);
        group.id = wbinfo("-Y " + group.sidText, number);
        ASSERT_FALSE(HasFailure());

        writeTableText("Person\t" + user.name + "\t" + user.unixName + "\t" + user.sidText + "\t" + user.id + "\t" +
                       group.id + "\t0\n" + "Group\t" + group.name + "\t" + group.unixName + "\t" + group.sidText +
                       "\t(absent)\t" + group.id + "\t(absent)\n");

        std::vector<std::string> commands{"init", "str2sid " + user.name, "str2sid " + group.name};
        HarnessRun names = runHarness(IDMAP_KARVEX_PATH, commands);
        ASSERT_EQ(names.replies.size(), 3u) << names.output;
        std::string userHex = names.replies[1].get("sid").substr(0, 136);
        std::string groupHex = names.replies[2].get("sid").substr(0, 136);
        commands.push_back("sid2str " + userHex);
        commands.push_back("sid2str " + groupHex);
        commands.push_back("sids2ids " + userHex + " " + groupHex);
        commands.push_back("exit");

        HarnessRun ours = runHarness(IDMAP_KARVEX_PATH, commands);
        HarnessRun samba = runHarness(kIdmapWb, commands);
        ASSERT_EQ(ours.replies.size(), commands.size()) << ours.output;
        ASSERT_EQ(samba.replies.size(), commands.size()) << samba.output;
        for (size_t i = 1; i <= 4; ++i) {
            EXPECT_EQ(ours.replies[i].get("rc"), "0") << commands[i] << "\n" << ours.output;
            EXPECT_EQ(samba.replies[i].get("rc"), "0") << commands[i] << "\n" << samba.output;
        }
        EXPECT_EQ(ours.replies[1].get("sid"), samba.replies[1].get("sid"));
        EXPECT_EQ(ours.replies[2].get("sid"), samba.replies[2].get("sid"));
        EXPECT_EQ(ours.replies[1].get("sid").substr(137), "text=" + user.sidText);
        EXPECT_EQ(ours.replies[3].get("name"), samba.replies[3].get("name"));
        EXPECT_EQ(ours.replies[4].get("name"), samba.replies[4].get("name"));
        EXPECT_EQ(ours.replies[3].get("name"), user.unixName);
        EXPECT_EQ(ours.replies[4].get("name"), group.unixName);

        // Ours says user or group; winbind may say "both" for either.
        auto ourIds = ours.replies[5].all("entry");
        auto sambaIds = samba.replies[5].all("entry");
        ASSERT_EQ(ourIds.size(), 2u) << ours.output;
        ASSERT_EQ(sambaIds.size(), 2u) << samba.output;
        EXPECT_EQ(ourIds[0], "0 type=1 id=" + user.id);
        EXPECT_EQ(ourIds[1], "1 type=2 id=" + group.id);
        EXPECT_TRUE(std::regex_match(sambaIds[0], std::regex("0 type=[13] id=" + user.id))) << sambaIds[0];
        EXPECT_TRUE(std::regex_match(sambaIds[1], std::regex("1 type=[23] id=" + group.id))) << sambaIds[1];
        EXPECT_EQ(lastLiveLine(), kAllReleased) << callLog();
    });
    ::close(socketTree);
}

}  // namespace
}  // namespace winbind_peer
