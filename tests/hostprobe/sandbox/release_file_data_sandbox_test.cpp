// linuxcheck.sh reads the release files as data: shell text in them never
// runs (the script runs as root), and the facts it prints are those of the
// same files without that text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/hostprobe/support/payload_run.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::PayloadEnv;
using vexo::test::PayloadRun;
using vexo::test::Sandbox;

using Files = std::vector<std::pair<std::string, std::string>>;

// What the shell text would leave behind if it ran.
const char MARK[] = "/tmp/X";
const char FIFO[] = "/run/release.fifo";
// A content that stands for a link to the FIFO.
const char TO_FIFO[] = "<fifo>";

// The output for `hostile` must equal the output for `clean`, and `tag` pins the Vosrev value of
// the clean run, so two equally wrong outputs do not pass.
struct DataRow {
    const char* name;
    Files hostile;
    Files clean;
    const char* tag;
};

void PrintTo(const DataRow& row, std::ostream* os) { *os << '"' << row.name << '"'; }

// These strings stand before DATA_ROWS because the table copies them during its own
// initialization, which runs in order of definition within a source file.
const std::string UBUNTU = "NAME=\"Ubuntu\"\nVERSION_ID=\"16.04\"\n";
const std::string DEBIAN = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"9\"\n";
const std::string RHEL6 = "Red Hat Enterprise Linux Server release 6.10 (Santiago)\n";

// In EscapedDollarInDoubleQuotes the file holds 9\$(touch /tmp/X) in double quotes, which shell
// quoting reads as a plain dollar; the clean file writes the same value in single quotes, and both
// must give deb9$(touch /tmp/X). In QuotingFormsAndLastAssignment the commented Debian line is
// ignored, the indented Fedora line overrides Gentoo, and VERSION_ID=29 counts without a final
// newline, hence rhfc29.
const DataRow DATA_ROWS[] = {
    {"CommandInName",
     {{"/etc/os-release", "NAME=\"$(touch /tmp/X)\"\nVERSION_ID=\"9\"\n"}, {"/etc/redhat-release", RHEL6}},
     {{"/etc/os-release", "NAME=\"\"\nVERSION_ID=\"9\"\n"}, {"/etc/redhat-release", RHEL6}}, "rhel6"},
    {"CommandsAroundTheValues",
     {{"/etc/os-release", "touch /tmp/X\nPRETTY_NAME=\"`touch /tmp/X`\"\nID=$(touch /tmp/X)\n" + DEBIAN +
                              "ID_LIKE=x; touch /tmp/X\n"}},
     {{"/etc/os-release", DEBIAN}}, "deb9"},
    {"EscapedDollarInDoubleQuotes",
     {{"/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"9\\$(touch /tmp/X)\"\n"}},
     {{"/etc/os-release", "NAME='Debian GNU/Linux'\nVERSION_ID='9$(touch /tmp/X)'\n"}}, "deb9$(touch /tmp/X)"},
    {"QuotingFormsAndLastAssignment",
     {{"/etc/os-release", "NAME=Gentoo\n# NAME=\"Debian\"\n  NAME='Fedora'\nVERSION_ID=29"}},
     {{"/etc/os-release", "NAME=\"Fedora\"\nVERSION_ID=\"29\"\n"}}, "rhfc29"},
    {"LsbBesideUbuntu",
     {{"/etc/os-release", UBUNTU}, {"/etc/lsb-release", "DISTRIB_ID=Ubuntu\n$(touch /tmp/X)\n"}},
     {{"/etc/os-release", UBUNTU}, {"/etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}}, "ubuntud16.04"},
    {"LsbAlone",
     {{"/etc/lsb-release", "`touch /tmp/X`\nDISTRIB_ID=\"Ubuntu\"\nDISTRIB_RELEASE=\"15.11\"\n"}},
     {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=15.11\n"}}, "ubuntus16.04"},
    // A FIFO behind the name is no release text: nothing waits on it.
    {"OsReleaseLinkToFifo", {{"/etc/os-release", TO_FIFO}, {"/etc/redhat-release", RHEL6}},
     {{"/etc/redhat-release", RHEL6}}, "rhel6"},
    {"LsbLinkToFifo", {{"/etc/os-release", UBUNTU}, {"/etc/lsb-release", TO_FIFO}},
     {{"/etc/os-release", UBUNTU}}, "ubuntud16.04"},
};

// Every listed release file is removed first, so neither the system's own files nor the previous
// set can decide the result. Unlinking a link to the FIFO removes the link and leaves the FIFO in
// place.
void layFiles(const Files& files) {
    for (const char* file : {"/etc/os-release", "/etc/lsb-release", "/etc/redhat-release", "/etc/oracle-release",
                             "/etc/enterprise-release", "/etc/SuSE-release", "/etc/UnitedLinux-release",
                             "/etc/debian_version", "/etc/system-release", "/etc/vmware-release", "/etc/issue"}) {
        ::unlink(file);
    }
    for (const auto& [path, content] : files) {
        if (content == TO_FIFO) {
            ASSERT_EQ(::symlink(FIFO, path.c_str()), 0) << path;
        } else {
            vexo::test::writeFile(path, content);
        }
    }
}

// Runs linuxcheck.sh. A script that opened the FIFO would wait for a writer
// for ever: after a deadline a writer comes and goes, so the run ends, and
// the row fails.
PayloadRun runCheck(bool* waitedOnFifo) {
    PayloadEnv env;
    // Fixed answers for the kernel release and a failing rpm keep the host's kernel and packages
    // out of the compared output.
    env.stubs = {{"uname", "#!/bin/sh\n[ \"$1\" = -r ] && echo 5.10.0-21-generic || echo Linux hp 5.10.0-21-generic\n"},
                 {"rpm", "#!/bin/sh\nexit 1\n"}};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait yields false only when 20 seconds pass with `done` still false; the predicate
        // also covers a script that ends before the guard starts waiting.
        if (!finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
            // A non-blocking open for writing fails on a FIFO that has no reader, so a valid
            // descriptor proves that something has it open. A script that is merely slow is not
            // blamed. The open releases a blocked reader, and the close gives it end of file.
            int fd = ::open(FIFO, O_WRONLY | O_NONBLOCK);
            *waitedOnFifo = fd >= 0;
            if (fd >= 0) {
                ::close(fd);
            }
        }
    });
    PayloadRun run = vexo::test::runPayload("linuxcheck.sh", env);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_one();
    // The guard uses locals of this function and may write `*waitedOnFifo`, so it has to finish
    // before the return; the caller can then read the flag without a race.
    guard.join();
    return run;
}

class ReleaseFileData : public ::testing::TestWithParam<DataRow> {};

TEST_P(ReleaseFileData, Row) {
    const DataRow& row = GetParam();
    Sandbox sandbox;
    sandbox.run([&] {
        ASSERT_EQ(::mkfifo(FIFO, 0644), 0);
        layFiles(row.hostile);
        // runCheck writes the flag only after its deadline has passed, so it has to start as
        // false.
        bool waitedOnFifo = false;
        const PayloadRun hostile = runCheck(&waitedOnFifo);
        EXPECT_FALSE(waitedOnFifo);
        // access() fails when the mark does not exist, which is the wanted outcome; it is checked
        // before the clean run, so a mark can only be blamed on the hostile files.
        EXPECT_NE(::access(MARK, F_OK), 0) << "the release file's shell text ran";
        EXPECT_EQ(hostile.err, "");
        EXPECT_EQ(hostile.status, 0);

        layFiles(row.clean);
        const PayloadRun clean = runCheck(&waitedOnFifo);
        EXPECT_EQ(hostile.out, clean.out);
        // The line breaks on both sides make the whole line match: a tag of deb9 does not accept
        // Vosrev=deb90.
        EXPECT_NE(clean.out.find("\nVosrev=" + std::string(row.tag) + "\n"), std::string::npos) << clean.out;
    });
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, ReleaseFileData, ::testing::ValuesIn(DATA_ROWS),
                         [](const ::testing::TestParamInfo<DataRow>& info) { return info.param.name; });

}  // namespace
