#include "runtime/local_accounts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/runtime/unit/temp_dir.h"

using namespace vexo;
using vexo::test::runInChild;
using vexo::test::ScratchDir;

namespace {

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) {
        out.push_back(field);
    }
    if (!line.empty() && line.back() == separator) {
        out.emplace_back();
    }
    return out;
}

std::vector<std::string> commandLines(const char* command)
{
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command, "r");
    if (pipe == nullptr) {
        return lines;
    }
    char buf[4096];
    while (::fgets(buf, sizeof(buf), pipe) != nullptr) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    ::pclose(pipe);
    return lines;
}

std::vector<std::string> fieldsOf(const struct passwd& pw)
{
    return {pw.pw_name, pw.pw_passwd, std::to_string(pw.pw_uid), std::to_string(pw.pw_gid),
            pw.pw_gecos, pw.pw_dir, pw.pw_shell};
}

std::string membersOf(const struct group& gr)
{
    std::string out;
    for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) {
        out += (out.empty() ? "" : ",") + std::string(*m);
    }
    return out;
}

std::vector<std::string> fieldsOf(const struct group& gr)
{
    return {gr.gr_name, gr.gr_passwd, std::to_string(gr.gr_gid), membersOf(gr)};
}

// A fixture file in the scratch directory made the file the readers use.
std::string fixtureFile(const ScratchDir& dir, const char* name, const std::string& content)
{
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << content;
    return path;
}

// Every entry of a file read with one buffer size.
std::vector<std::vector<std::string>> readPasswd(const std::string& content, int size = 1024)
{
    std::vector<char> copy(content.begin(), content.end());
    FILE* f = ::fmemopen(copy.data(), copy.size(), "r");
    std::vector<std::vector<std::string>> out;
    std::vector<char> buffer(size);
    struct passwd pw;
    int rc;
    while ((rc = nextPasswdEntry(&pw, buffer.data(), size, f)) != -1) {
        if (rc == 0) {
            out.push_back(fieldsOf(pw));
        }
    }
    ::fclose(f);
    return out;
}

}  // namespace

TEST(LocalAccounts, AgreeWithGetent)
{
    const auto passwdLines = commandLines("getent passwd");
    ASSERT_FALSE(passwdLines.empty());
    std::map<std::string, std::vector<std::string>> firstByUid;
    for (const auto& line : passwdLines) {
        auto expected = split(line, ':');
        expected.resize(7);
        char buffer[1024];
        struct passwd pw;
        ASSERT_EQ(filesGetpwnam(expected[0].c_str(), &pw, buffer, sizeof(buffer)), 0) << line;
        EXPECT_EQ(fieldsOf(pw), expected);
        firstByUid.emplace(expected[2], expected);
    }
    for (const auto& [uid, expected] : firstByUid) {
        char buffer[1024];
        struct passwd pw;
        ASSERT_EQ(filesGetpwuid(static_cast<uid_t>(std::stoul(uid)), &pw, buffer, sizeof(buffer)), 0) << uid;
        EXPECT_EQ(fieldsOf(pw), expected);
    }

    const auto groupLines = commandLines("getent group");
    ASSERT_FALSE(groupLines.empty());
    std::map<std::string, std::vector<std::string>> firstByGid;
    for (const auto& line : groupLines) {
        auto expected = split(line, ':');
        expected.resize(4);
        std::vector<char> buffer(65535);
        struct group gr;
        ASSERT_EQ(filesGetgrnam(expected[0].c_str(), &gr, buffer.data(), buffer.size()), 0) << line;
        EXPECT_EQ(fieldsOf(gr), expected);
        firstByGid.emplace(expected[2], expected);
    }
    for (const auto& [gid, expected] : firstByGid) {
        std::vector<char> buffer(65535);
        struct group gr;
        ASSERT_EQ(filesGetgrgid(static_cast<gid_t>(std::stoul(gid)), &gr, buffer.data(), buffer.size()), 0);
        EXPECT_EQ(fieldsOf(gr), expected);
    }
}

TEST(LocalAccounts, PasswdLines)
{
    using Fields = std::vector<std::string>;
    const auto entries = readPasswd(
        "root:x:0:0:root:/root:/bin/bash\n"
        "cut:x:1:2\n"
        "letters:x:1a:2:::\n"
        "three:x:3\n"
        "\n"
        "+\n"
        "   lead:x:4:5:\n"
        "-minus::::::\n"
        "sign:x:+7: 8\n"
        "colon:x:9:9:a:b:c:d\n"
        "last:x:10:10:::");
    const std::vector<Fields> expected = {
        {"root", "x", "0", "0", "root", "/root", "/bin/bash"},
        {"cut", "x", "1", "2", "", "", ""},
        {"+", "", "0", "0", "", "", ""},
        {"lead", "x", "4", "5", "", "", ""},
        {"-minus", "", "0", "0", "", "", ""},
        {"sign", "x", "7", "8", "", "", ""},
        {"colon", "x", "9", "9", "a", "b", "c:d"},
    };
    EXPECT_EQ(entries, expected);
}

TEST(LocalAccounts, BlankLineIsNotThePreviousLine)
{
    // A blank line after a skipped line must not read back the old text.
    const auto entries = readPasswd("one:x:1:1\nbad:x:z:1\n\ntwo:x:2:2\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1][0], "two");
}

TEST(LocalAccounts, ShortBufferConsumesLongLines)
{
    std::vector<char> copy;
    const std::string content = "verylongname:x:1000:1000:Long:/home/v:/bin/sh\nab:x:1:1\n";
    copy.assign(content.begin(), content.end());
    FILE* f = ::fmemopen(copy.data(), copy.size(), "r");
    char buffer[16];
    struct passwd pw;
    EXPECT_EQ(nextPasswdEntry(&pw, buffer, sizeof(buffer), f), 34);
    ASSERT_EQ(nextPasswdEntry(&pw, buffer, sizeof(buffer), f), 0);
    EXPECT_STREQ(pw.pw_name, "ab");
    EXPECT_EQ(nextPasswdEntry(&pw, buffer, sizeof(buffer), f), -1);
    ::fclose(f);

    EXPECT_EQ(nextPasswdEntry(nullptr, buffer, sizeof(buffer), nullptr), 34);
    EXPECT_EQ(nextPasswdEntry(&pw, nullptr, 16, nullptr), 34);
    EXPECT_EQ(nextPasswdEntry(&pw, buffer, 0, nullptr), 34);
    EXPECT_EQ(nextPasswdEntry(&pw, buffer, sizeof(buffer), nullptr), 2);
    EXPECT_EQ(readFileLine(buffer, sizeof(buffer), nullptr), 1);
}

TEST(LocalAccounts, FileLookups)
{
    runInChild([] {
        ScratchDir dir;
        setPasswdFile(fixtureFile(dir, "passwd",
                              "root:x:0:0:root:/root:/bin/bash\n"
                              "verylongname:x:1000:1000:Long:/home/v:/bin/sh\n"
                              "alice:x:1001:1001::/home/alice:/bin/sh\n"
                              "tail:x:1002:1002::/home/tail:/bin/sh")
                          .c_str());
        char buffer[1024];
        struct passwd pw;
        EXPECT_EQ(filesGetpwnam("alice", &pw, buffer, sizeof(buffer)), 0);
        EXPECT_EQ(pw.pw_uid, 1001u);
        EXPECT_EQ(filesGetpwnam("Alice", &pw, buffer, sizeof(buffer)), 2);
        EXPECT_EQ(filesGetpwnam("tail", &pw, buffer, sizeof(buffer)), 2);
        EXPECT_EQ(filesGetpwuid(1002, &pw, buffer, sizeof(buffer)), 2);
        EXPECT_EQ(filesGetpwnam("alice", nullptr, buffer, sizeof(buffer)), 34);
        // The long line never matches through a 16-byte buffer.
        char small[16];
        EXPECT_EQ(filesGetpwnam("verylongname", &pw, small, sizeof(small)), 2);
        EXPECT_EQ(filesGetpwuid(1001, &pw, buffer, sizeof(buffer)), 0);

        // "verylongname" has 12 characters: 12 bytes cannot hold it with its
        // terminator, 13 can.
        char name[64];
        EXPECT_EQ(userNameByUid(1000, name, 12), 34);
        EXPECT_EQ(userNameByUid(1000, name, 13), 0);
        EXPECT_STREQ(name, "verylongname");
        EXPECT_EQ(userNameByUid(4242, name, sizeof(name)), 2);
        EXPECT_EQ(countedGetpwnam("root", &pw, buffer, sizeof(buffer)), 0);
        EXPECT_EQ(localLookupDepth(), 0);

        setPasswdFile((dir.path() + "/missing").c_str());
        EXPECT_EQ(filesGetpwnam("root", &pw, buffer, sizeof(buffer)), 2);
    });
}

TEST(LocalAccounts, GroupLines)
{
    runInChild([] {
        ScratchDir dir;
        setGroupFile(fixtureFile(dir, "group",
                             "wheel:x:10: alice,,bob \n"
                             "big:x:20:aaaa,bbbb,cccc,dddd,eeee,ffff,gggg,hhhh\n"
                             "plain:x:30\n"
                             "colon:x:31:\n"
                             "more:x:32:carol:extra\n"
                             "+\n"
                             "eve:x:100:alice,alice\n"
                             "base:x:500:alice\n"
                             "other:x:101:bob\n"
                             "end:x:102:alice")
                         .c_str());
        std::vector<char> buffer(1024);
        struct group gr;
        ASSERT_EQ(filesGetgrnam("wheel", &gr, buffer.data(), buffer.size()), 0);
        ASSERT_NE(gr.gr_mem, nullptr);
        EXPECT_STREQ(gr.gr_mem[0], "alice");
        EXPECT_STREQ(gr.gr_mem[1], "bob ");
        EXPECT_EQ(gr.gr_mem[2], nullptr);
        ASSERT_EQ(filesGetgrgid(30, &gr, buffer.data(), buffer.size()), 0);
        EXPECT_EQ(gr.gr_mem[0], nullptr);
        ASSERT_EQ(filesGetgrnam("colon", &gr, buffer.data(), buffer.size()), 0);
        EXPECT_EQ(gr.gr_mem[0], nullptr);
        ASSERT_EQ(filesGetgrnam("more", &gr, buffer.data(), buffer.size()), 0);
        EXPECT_EQ(membersOf(gr), "carol");
        ASSERT_EQ(filesGetgrnam("+", &gr, buffer.data(), buffer.size()), 0);
        EXPECT_EQ(gr.gr_gid, 0u);
        EXPECT_EQ(filesGetgrnam("end", &gr, buffer.data(), buffer.size()), 2);

        // 80 bytes hold the "big" line but not its eight member pointers.
        std::vector<char> tight(80);
        errno = 0;
        EXPECT_EQ(filesGetgrnam("big", &gr, tight.data(), tight.size()), 2);
        EXPECT_EQ(errno, 34);
        EXPECT_EQ(filesGetgrnam("big", &gr, buffer.data(), buffer.size()), 0);

        char name[8];
        EXPECT_EQ(groupNameByGid(10, name, sizeof(name)), 0);
        EXPECT_STREQ(name, "wheel");
        EXPECT_EQ(groupNameByGid(10, name, 5), 34);
        EXPECT_EQ(groupNameByGid(999, name, sizeof(name)), 2);
        EXPECT_EQ(countedGetgrnam("wheel", &gr, buffer.data(), buffer.size()), 0);

        // alice: wheel (10), eve (100, listed twice), base (500 = the base
        // GID), each once; "end" has no newline and is never read.
        gid_t groups[8] = {};
        long start = 0;
        EXPECT_EQ(filesGetgrouplist("alice", 0, 500, &start, 8, groups, 8), 0);
        EXPECT_EQ(std::vector<gid_t>(groups, groups + start), (std::vector<gid_t>{500, 10, 100}));

        // A full array is never written past.
        gid_t two[3] = {0, 0, 7777};
        start = 0;
        EXPECT_EQ(filesGetgrouplist("alice", 0, 500, &start, 2, two, 100), 0);
        EXPECT_EQ(start, 2);
        EXPECT_EQ(two[2], 7777u);
        EXPECT_EQ(filesGetgrouplist("alice", 0, 500, &start, 2, two, 2), -1);
        EXPECT_EQ(two[2], 7777u);
    });
}
