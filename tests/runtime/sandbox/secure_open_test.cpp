/*
 * Opens and creates real files with chosen owners, modes and types inside a sandbox, and checks
 * which reason code each one earns. Strict and lax opening come first, then creation, then the
 * message texts and the input stream that throws them. The last tests follow the same checks into
 * the configuration, where a property can name a list file that is read only if it passes. Files
 * changed in one step are often the starting point of the next, so the order within a sandbox
 * matters.
 */
#include "runtime/secure_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/sandbox.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/record_capture.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::slurp;

namespace {

// Reduces an open attempt to its reason code and closes any descriptor, so callers can compare
// codes alone. The flags replace SECURE_STRICT rather than add to it.
int strictCode(const std::string& path, int flags = SECURE_STRICT)
{
    // If secureOpen failed to set the code, -99 would reach the caller's comparison and show up
    // there.
    int code = -99;
    const int fd = secureOpen(path, O_RDONLY, 0, flags, code);
    if (fd >= 0) {
        close(fd);
    } else {
        // Only the code is returned, so a failed open that reported SECURE_OK would otherwise pass
        // for a success.
        EXPECT_NE(code, SECURE_OK) << path;
    }
    return code;
}

}  // namespace

TEST(SecureOpen, EachReasonForReal)
{
    Sandbox()
        .seed("/etc/x", "data", 0644)
        .seedLink("/etc/xl", "/etc/x")
        .seed("/etc/ww", "data", 0666)
        .seed("/etc/gw", "data", 0664)
        .seed("/etc/own4", "data", 0644, 4, 4)
        .seed("/etc/own5", "data", 0644, 5, 5)
        .seedDir("/etc/adir")
        .run([] {
            EXPECT_EQ(strictCode("/etc/x"), SECURE_OK);
            EXPECT_EQ(strictCode("/etc/xl"), SECURE_SYMLINK);
            EXPECT_EQ(strictCode("/etc/xl", SECURE_FOLLOW_LINKS), SECURE_OK);
            // Only the write bit for others counts: 0666 is refused, while 0664, writable by the
            // group, passes below.
            EXPECT_EQ(strictCode("/etc/ww"), SECURE_WORLD_WRITABLE);
            EXPECT_EQ(strictCode("/etc/ww", SECURE_ALLOW_WORLD_WRITABLE), SECURE_OK);
            EXPECT_EQ(strictCode("/etc/gw"), SECURE_OK);
            // Strict mode accepts owner 4 as well as root, but not owner 5. SECURE_ANY_OWNER lifts
            // that check.
            EXPECT_EQ(strictCode("/etc/own4"), SECURE_OK);
            EXPECT_EQ(strictCode("/etc/own5"), SECURE_NOT_ROOT_OWNED);
            EXPECT_EQ(strictCode("/etc/own5", SECURE_ANY_OWNER), SECURE_OK);
            EXPECT_EQ(strictCode("/etc/adir"), SECURE_NOT_REGULAR);
            // The FIFO has no writer, so a plain blocking open for reading would hang here instead
            // of returning a reason.
            ASSERT_EQ(mkfifo("/etc/fifo", 0644), 0);
            EXPECT_EQ(strictCode("/etc/fifo"), SECURE_NOT_REGULAR);
            EXPECT_EQ(strictCode("/etc/missing"), SECURE_MISSING);
            // The second name raises the link count of /etc/x to 2. From here on a strict open of
            // it fails, so the checks that need a single link stand above.
            ASSERT_EQ(link("/etc/x", "/etc/x2"), 0);
            EXPECT_EQ(strictCode("/etc/x"), SECURE_HARDLINKS);
            EXPECT_EQ(strictCode("/etc/x", SECURE_ANY_LINK_COUNT), SECURE_OK);
            EXPECT_EQ(strictCode("/etc/x", SECURE_LAX), SECURE_OK);

            int code = -1;
            // Truncating through a read-only open is rejected as invalid, and the content must
            // survive the attempt. With O_RDWR the same flag is accepted and empties the file.
            EXPECT_EQ(secureOpen("/etc/gw", O_RDONLY | O_TRUNC, 0, SECURE_STRICT, code), -1);
            EXPECT_EQ(code, SECURE_INVALID);
            EXPECT_EQ(slurp("/etc/gw"), "data");
            const int fd = secureOpen("/etc/gw", O_RDWR | O_TRUNC, 0, SECURE_STRICT, code);
            ASSERT_GE(fd, 0);
            // The descriptor comes back still non-blocking, which callers that read or write
            // through it have to expect.
            EXPECT_TRUE((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0);
            close(fd);
            EXPECT_EQ(slurp("/etc/gw"), "");
        });
    Sandbox().runAsNobody().seed("/etc/private", "secret", 0600).run([] {
        EXPECT_EQ(strictCode("/etc/private"), SECURE_NO_ACCESS);
    });
}

TEST(SecureOpen, Create)
{
    // /etc/new starts as a link to /etc/target, so a create that followed links would overwrite
    // the target's "keep".
    Sandbox().seed("/etc/target", "keep", 0644).seedLink("/etc/new", "/etc/target").seedDir("/etc/cdir").run([] {
        int code = -1;
        int fd = secureCreateStrict("/etc/new", 0600, SECURE_REPLACE, code);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(code, SECURE_OK);
        ASSERT_EQ(write(fd, "fresh", 5), 5);
        close(fd);
        struct stat st;
        // lstat looks at the name itself. stat would follow a remaining link and report a regular
        // file in either case.
        ASSERT_EQ(lstat("/etc/new", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(slurp("/etc/new"), "fresh");
        EXPECT_EQ(slurp("/etc/target"), "keep");

        // The file made above now occupies the name, so an exclusive create must fail.
        EXPECT_EQ(secureCreateStrict("/etc/new", 0600, SECURE_EXCLUSIVE, code), -1);
        EXPECT_EQ(code, SECURE_EXISTS);
        EXPECT_EQ(secureCreateStrict("/etc/cdir", 0600, SECURE_REPLACE, code), -1);
        EXPECT_EQ(code, SECURE_OTHER);  // EISDIR from unlink

        FILE* f = secureFcreateStrict("/etc/new", 0600, SECURE_APPEND, code);
        ASSERT_NE(f, nullptr);
        fputs("+more", f);
        fclose(f);
        EXPECT_EQ(slurp("/etc/new"), "fresh+more");
        f = secureFopenStrict("/etc/new", code);
        ASSERT_NE(f, nullptr);
        fclose(f);
        // Lax mode relaxes other checks, but a directory is still refused.
        EXPECT_EQ(secureFopenLax("/etc/cdir", code), nullptr);
        EXPECT_EQ(code, SECURE_NOT_REGULAR);
    });
    Sandbox().runAsNobody().run([] {
        int code = -1;
        // A file created in strict mode by an ordinary user fails the owner
        // check but stays on disk.
        EXPECT_EQ(secureCreateStrict("/tmp/mine", 0644, SECURE_EXCLUSIVE, code), -1);
        EXPECT_EQ(code, SECURE_NOT_ROOT_OWNED);
        EXPECT_TRUE(vexo::test::pathExists("/tmp/mine"));
        // The file left behind by the failed strict create is opened here, since lax mode accepts
        // its ordinary owner.
        const int fd = secureCreateLax("/tmp/mine", 0644, SECURE_APPEND, code);
        EXPECT_GE(fd, 0);
        close(fd);
    });
}

TEST(SecureOpen, Problems)
{
    // The number is the reason code. A null path is printed as an empty name, which leaves the
    // leading space, and a code without a text of its own, such as 99, gets the general wording.
    EXPECT_EQ(secureFileProblem("/etc/x", 6), "/etc/x has more than one hardlink.");
    EXPECT_EQ(secureFileProblem(nullptr, 1), " does not exist.");
    EXPECT_EQ(secureFileProblem("/p", 0), "/p has other security issues.");
    EXPECT_EQ(secureFileProblem("/p", 4), "/p cannot be accessed (insufficient permission).");
    EXPECT_EQ(secureFileProblem("/p", 99), "/p has other security issues.");
}

TEST(SecureOpen, InputStream)
{
    Sandbox().seed("/etc/list", "line1\nline2\n", 0644).seed("/etc/bad", "x", 0666).run([] {
        secure_ifstream in("/etc/list");
        std::string a;
        std::string b;
        std::getline(in, a);
        std::getline(in, b);
        EXPECT_EQ(a, "line1");
        EXPECT_EQ(b, "line2");
        try {
            // The refusal has to come from the constructor, before anything can be read from the
            // stream.
            secure_ifstream bad("/etc/bad");
            ADD_FAILURE() << "no exception";
        } catch (const FileSecurityException& e) {
            EXPECT_STREQ(e.what(), "/etc/bad is world writable.");
            EXPECT_EQ(e.reason(), SECURE_WORLD_WRITABLE);
            EXPECT_EQ(e.rc(), SECURE_WORLD_WRITABLE);
            EXPECT_EQ(e.path(), "/etc/bad");
        }
    });
}

TEST(ValueListFiles, ReadOnlyWhenSecure)
{
    // Covers the list syntax: the "#" line is dropped, outer blanks are trimmed, and quotes keep
    // "carol dan" as one value.
    const std::string list = "# users\nalice\n  bob  \n'carol dan'\n";
    Sandbox()
        .seed("/etc/tolvenor/tolvenor.conf", "users: file:/etc/x.list\n")
        .seed("/etc/x.list", list, 0644)
        .run([] {
            EXPECT_EQ(*Props().getValueList("users", ""), (ValueList{"alice", "bob", "carol dan"}));
        });
    Sandbox()
        .seed("/etc/tolvenor/tolvenor.conf", "users: file:/etc/x.list\n")
        .seed("/etc/x.list", list, 0644, 1000, 1000)
        .run([] {
            Props();
            RecordCapture capture("util.properties");
            // The file belongs to uid 1000, so its three users are ignored and the default text is
            // split into two values.
            EXPECT_EQ(*Props().getValueList("users", "d1 d2"), (ValueList{"d1", "d2"}));
            EXPECT_EQ(RecordCapture::count("WARN  util.properties Config file [/etc/x.list] is not owned by root. "
                                           "Skip reading config file for property users. Please change its owner "
                                           "to root to enhance security."),
                      1u);
        });
    Sandbox().seed("/etc/tolvenor/tolvenor.conf", "log.util.properties: DEBUG\n").run([] {
        Props();
        RecordCapture capture("util.properties");
        auto first = Props().getValueList("groups", "file:/etc/d.list");
        EXPECT_TRUE(first->empty());
        EXPECT_EQ(RecordCapture::count("Config file [/etc/d.list] does not exist."), 1u);
        // This compares the returned pointers, not the lists: the second call must hand out the
        // same object, and the record count below stays at 1.
        EXPECT_EQ(Props().getValueList("groups", "file:/etc/d.list"), first);
        EXPECT_EQ(RecordCapture::count("does not exist."), 1u);
        // Another default for the same property is evaluated anew, so an earlier result must not
        // be reused for it.
        EXPECT_EQ(*Props().getValueList("groups", "g1"), (ValueList{"g1"}));
    });
}

// A list file that is a FIFO is refused without blocking; one beyond the
// limit of every configuration file is not read, and the default applies.
TEST(ValueListFiles, NoFifoAndNothingBeyondTheLimit)
{
    Sandbox().seed("/etc/tolvenor/tolvenor.conf", "users: file:/etc/x.list\n").run([] {
        ASSERT_EQ(::mkfifo("/etc/x.list", 0644), 0);
        Props();
        RecordCapture capture("util.properties");
        EXPECT_EQ(*Props().getValueList("users", "d1"), (ValueList{"d1"}));
        EXPECT_EQ(RecordCapture::count("Config file [/etc/x.list] is not a regular file."), 1u);
    });
    Sandbox().seed("/etc/tolvenor/tolvenor.conf", "users: file:/etc/x.list\nmore: file:/etc/y.list\n").run([] {
        std::string lines;
        // The limit is 16777216 bytes and a line has 6, so the loop ends at 2796203 lines or
        // 16777218 bytes, two over the limit.
        while (lines.size() <= (16u << 20))
            lines += "alice\n";
        // Each temporary stream closes at the end of its statement, so both files are complete
        // before they are read.
        std::ofstream("/etc/x.list") << lines;
        std::ofstream("/etc/y.list") << lines.substr(0, 16u << 20);
        Props();
        RecordCapture capture("util.properties");
        EXPECT_EQ(*Props().getValueList("users", "d1"), (ValueList{"d1"}));
        EXPECT_EQ(RecordCapture::count("WARN  util.properties Unable to open property values file: /etc/x.list "
                                       "(too large)"),
                  1u);
        // Exactly the limit is read: 2796202 whole lines and the cut "alic".
        const std::shared_ptr<const ValueList> more = Props().getValueList("more", "");
        // Stops on a wrong size, because back() needs a list that is not empty.
        ASSERT_EQ(more->size(), 2796203u);
        EXPECT_EQ(more->back(), "alic");
    });
}
