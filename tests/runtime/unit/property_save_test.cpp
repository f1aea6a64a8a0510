/*
 * Saves configurations held in memory over files on disk and checks the resulting text, the return
 * codes and the log records of failed saves. Each test that saves does so in a child with a
 * scratch directory of its own. A save uses two neighbours of the file: ".lock", whose presence
 * keeps other savers out, and ".new", which receives the text first. Neither remains after a
 * successful save, and a failed one leaves no lock of its own behind. The last test calls the line
 * formatters directly, without a file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/temp_dir.h"
#include "runtime/properties.h"
#include "runtime/property_save.h"

using namespace vexo;
using vexo::test::RecordCapture;
using vexo::test::runInChild;
using vexo::test::ScratchDir;
using vexo::test::slurp;

namespace {

// Loading from a stream lets the configuration in memory differ from the file that is saved over.
void loadText(Properties& props, const std::string& text)
{
    std::istringstream in(text);
    props.load(in, true);
}

// One save: `loaded` is merged into `before` and has to give `after`, character for character.
struct Golden {
    const char* name;
    std::string loaded;  // the configuration in memory
    std::string before;  // the file
    std::string after;
};

}  // namespace

TEST(SaveProperty, GoldenFiles)
{
    // The file keeps its layout and takes its values from memory. A run of blank lines shrinks to
    // one, and a missing final newline is added. A commented template such as "# dns.timeout: 5"
    // becomes the live line "dns.timeout: 10", and the later live line of that key is commented
    // out, so the key is still set just once. A key that memory lacks is commented out with all
    // its continuation lines, as span.key shows. Keys that the file lacks follow at the end.
    const Golden cases[] = {
        {"round trip",
         "a.b: 1\nc.d = two words\nlast.key: 3\n",
         "# header\na.b: 1\n\n\n\nc.d = two words\n! bang comment\nlast.key: 3",
         "# header\na.b: 1\n\nc.d = two words\n! bang comment\nlast.key: 3\n"},
        {"template activated",
         "other: 1\ndns.timeout: 10\n",
         "# dns.timeout: 5\nother: 1\ndns.timeout: 10\n",
         "dns.timeout: 10\nother: 1\n# dns.timeout: 10\n"},
        {"plain comment kept, retries activated",
         "retries = 4\n",
         "# this is: text\n# retries = 3\nretries = 4\n",
         "# this is: text\nretries: 4\n# retries = 4\n"},
        {"unknown key commented out",
         "kept.key: 1\n",
         "kept.key: 1\ngone.key: 2\nspan.key: a \\\n  b\n",
         "kept.key: 1\n# gone.key: 2\n# span.key: a \\\n#   b\n"},
        {"new keys appended in key order",
         "a.b: 1\nz.new: 26\nm.new: 13\n",
         "a.b: 1\n",
         "a.b: 1\nm.new: 13\nz.new: 26\n"},
        {"changed raw value rewritten with the file's spelling",
         "Dns.Timeout: 7\n",
         "dns.timeout: 5\n",
         "dns.timeout: 7\n"},
    };
    for (const Golden& c : cases) {
        runInChild([&] {
            ScratchDir dir;
            const std::string path = dir.path() + "/tolvenor.conf";
            std::ofstream(path) << c.before;
            Properties props;
            loadText(props, c.loaded);
            EXPECT_EQ(props.saveProperty(path), 0) << c.name;
            EXPECT_EQ(slurp(path), c.after) << c.name;
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u) << c.name;
            // Both helper files have to be gone, since a leftover lock would hold up the next
            // save.
            EXPECT_NE(::access((path + ".lock").c_str(), F_OK), 0);
            EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0);
        });
    }
}

TEST(SaveProperty, ChangedValues)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/tolvenor.conf";
        std::ofstream(path) << "# servers\nDNS.Servers: a b\nk: a\nkeep: 1\n";
        Properties props;
        props.load(path, true);
        // Set in lower case on purpose: the saved line must keep the file's spelling, DNS.Servers.
        props.setProperty("dns.servers", {"x", "y z"}, false);
        props.put("k", "a b");
        ASSERT_TRUE(props.isChanged());
        ASSERT_EQ(props.saveProperty(path), 0);
        // The comment and the untouched line come through as they were, and the value with a blank
        // gets quotes; unquoted, nothing would mark it as one piece in a list.
        EXPECT_EQ(slurp(path), "# servers\nDNS.Servers: " + props.getRaw("dns.servers", "") + "\nk: \"a b\"\nkeep: 1\n");
        // A successful save clears the mark, so the object counts as unchanged until the next put.
        EXPECT_FALSE(props.isChanged());
        // A second object has nothing but the file to go by, so it proves that the values were
        // written and that "y z" is still one list element.
        Properties again;
        again.load(path, true);
        EXPECT_EQ(again.get("k", ""), "a b");
        EXPECT_EQ(*again.getValueList("dns.servers", ""), (ValueList{"x", "y z"}));
    });
}

TEST(SaveProperty, LockFile)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/tolvenor.conf";
        const std::string lock = path + ".lock";
        std::ofstream(path) << "a.b: 1\n";
        Properties props;
        loadText(props, "a.b: 2\n");

        // Stands in for another process that holds the lock. It is the file's existence that
        // counts, so the descriptor can be closed at once.
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0200);
        ASSERT_GE(fd, 0);
        ::close(fd);
        {
            RecordCapture capture("util.properties");
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(props.saveProperty(path), -1);
            // The save does not give up at the first try but waits at least a second for the lock
            // to go away.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_EQ(RecordCapture::count("Unable to create lock file " + lock), 1u);
            EXPECT_EQ(slurp(path), "a.b: 1\n");
            EXPECT_EQ(::access(lock.c_str(), F_OK), 0);  // another process's lock stays
        }
        // Not touched for two minutes: left over, removed, and the save goes on.
        struct timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        // Moves both the access and the modification time 120 s back, which makes the lock look
        // abandoned without a real wait.
        times[0].tv_sec -= 120;
        times[1] = times[0];
        ASSERT_EQ(::utimes(lock.c_str(), times), 0);
        EXPECT_EQ(props.saveProperty(path), 0);
        EXPECT_EQ(slurp(path), "a.b: 2\n");
        EXPECT_NE(::access(lock.c_str(), F_OK), 0);
    });
}

TEST(SaveProperty, FailedSaveLeavesNoLock)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/missing.conf";
        Properties props;
        loadText(props, "a.b: 2\n");
        RecordCapture capture("util.properties");
        // The file must already exist, as a save does not create it. The lock taken for the
        // attempt has to be removed on this path too.
        EXPECT_EQ(props.saveProperty(path), -1);
        EXPECT_EQ(RecordCapture::count("Unable to open config file " + path), 1u);
        EXPECT_NE(::access((path + ".lock").c_str(), F_OK), 0);

        // A planted link at the temporary path is not written through.
        const std::string real = dir.path() + "/real.conf";
        const std::string victim = dir.path() + "/victim";
        std::ofstream(real) << "a.b: 1\n";
        std::ofstream(victim) << "keep\n";
        // Following the link would overwrite `victim`. The save has to fail instead and leave both
        // the link's target and the real file as they were.
        ASSERT_EQ(::symlink(victim.c_str(), (real + ".new").c_str()), 0);
        EXPECT_EQ(props.saveProperty(real), -1);
        EXPECT_EQ(RecordCapture::count("Unable to open temporary config file " + real + ".new"), 1u);
        EXPECT_EQ(slurp(victim), "keep\n");
        EXPECT_EQ(slurp(real), "a.b: 1\n");
        EXPECT_NE(::access((real + ".lock").c_str(), F_OK), 0);
    });
}

TEST(SaveProperty, ReaderNeverFindsTheFileMissing)
{
    runInChild([] {
        ScratchDir dir;
        const std::string path = dir.path() + "/tolvenor.conf";
        std::ofstream(path) << "count: 0\n";
        // The reader opens the file over and over while the parent saves. If a save removed the
        // old file before putting the new one in place, an open in between would fail and be
        // counted.
        const pid_t reader = ::fork();
        if (reader == 0) {
            int missing = 0;
            for (;;) {
                const int fd = ::open(path.c_str(), O_RDONLY);
                if (fd < 0) {
                    ++missing;
                } else {
                    ::close(fd);
                }
                // Looked at after each attempt, so the reader tries the file at least once even if
                // the parent finishes first.
                if (::access((path + ".stop").c_str(), F_OK) == 0) {
                    ::_exit(missing == 0 ? 0 : 1);
                }
            }
        }
        Properties props;
        for (int i = 1; i <= 100; ++i) {
            // The value differs in each round, so each save has new text to write; the last one
            // leaves "count: 100".
            props.put("count", std::to_string(i));
            ASSERT_EQ(props.saveProperty(path), 0);
        }
        // Tells the reader to stop; waitpid below would block forever without it.
        std::ofstream(path + ".stop") << "";
        int status = 0;
        ASSERT_EQ(::waitpid(reader, &status, 0), reader);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader found the file missing";
        EXPECT_EQ(slurp(path), "count: 100\n");
    });
}

TEST(SaveProperty, LineWriters)
{
    EXPECT_EQ(formatPropertyLine("k", "a b", true), "k: \"a b\"");
    // Elements are quoted one by one, so the blank in "b c" is not taken for a separator.
    EXPECT_EQ(formatListPropertyLine("list", {"a", "b c", "d"}, true), "list: a \"b c\" d");
    EXPECT_EQ(unmarkRawValue("$HOME$/x"), "$HOME/x");
    // Without its closing mark the reference would read $HOMEx, another name, so the x is written
    // as \x78. In the first case the slash ends the name by itself.
    EXPECT_EQ(unmarkRawValue("$HOME$x"), "$HOME\\x78");
    // A doubled dollar stands for one literal dollar. Inside single quotes it needs no escape; the
    // unquoted form below keeps its backslash.
    EXPECT_EQ(unmarkRawValue("'a$$b'"), "'a$b'");
    EXPECT_EQ(unmarkRawValue("\\$\\$"), "\\$");
}
