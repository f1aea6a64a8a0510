// The krb5.conf line syntax and the KCM socket path check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "krb5/krb5conf.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/namespace_root.h"

namespace {

using vexo::getKeywordValue;
using vexo::isCommentOrBlank;
using vexo::isEmptyLine;
using vexo::isKcmSocketPathValid;
using vexo::test::RecordCapture;
using vexo::test::ScratchDir;

const char SYNTAX_CHANNEL[] = "base.kerberos.krb5conf";

// Splitting follows four rules the table pins down: leading blanks are skipped, the keyword is
// lowercased, the separator is a run of blanks and "=" signs, and the value keeps its case,
// trailing blanks and any "#" text. A blank alone also separates, so "key value = x" gives keyword
// "key" and value "value = x".
TEST(Krb5ConfKeywordValue, SplitsLines)
{
    struct Case {
        const char* line;
        bool ok;
        const char* keyword;
        const char* value;
        const char* prefix;
    } cases[] = {
        {"  kdc = dc1:88  ", true, "kdc", "dc1:88  ", "  kdc = "},
        {"Default_Realm = EXAMPLE.COM", true, "default_realm", "EXAMPLE.COM", "Default_Realm = "},
        {"\tkdc=dc1.example.com:88", true, "kdc", "dc1.example.com:88", "\tkdc="},
        {"kdc\t=\t dc1 # comment kept", true, "kdc", "dc1 # comment kept", "kdc\t=\t "},
        {"EXAMPLE.COM = {", true, "example.com", "{", "EXAMPLE.COM = "},
        {"forwardable=true", true, "forwardable", "true", "forwardable="},
        {"key value = x", true, "key", "value = x", "key "},
        {"noseparator", false, "", "", ""},
        {"=value", false, "", "", ""},
        {"  =value", false, "", "", ""},
        {"", false, "", "", ""},
        {" \t ", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // Seeding both outputs with "stale" proves that a refused line clears them: the failing
        // cases expect empty strings, not leftovers. The prefix is compared only on success.
        std::string keyword = "stale", value = "stale", prefix;
        EXPECT_EQ(getKeywordValue(c.line, keyword, value, prefix), c.ok) << '"' << c.line << '"';
        EXPECT_EQ(keyword, c.keyword) << '"' << c.line << '"';
        EXPECT_EQ(value, c.value) << '"' << c.line << '"';
        if (c.ok) {
            EXPECT_EQ(prefix, c.prefix) << '"' << c.line << '"';
            // Prefix and value together rebuild the line byte for byte. The lowercased keyword
            // could not do that: "default_realm" has lost the capitals that the prefix
            // "Default_Realm = " still holds.
            EXPECT_EQ(prefix + value, c.line);
        }
    }
}

TEST(Krb5ConfKeywordValue, NothingAfterTheSeparatorLogsAndFails)
{
    // Each line has a keyword and a separator but no value. In "kdc ==\t= " the separator run
    // takes in every "=" and blank after the keyword, so nothing is left over.
    for (const char* line : {"kdc = ", "kdc  =", "kdc\t", "kdc ==\t= "}) {
        RecordCapture capture(SYNTAX_CHANNEL);
        std::string keyword, value, prefix;
        EXPECT_FALSE(getKeywordValue(line, keyword, value, prefix)) << line;
        EXPECT_EQ(RecordCapture::count(std::string("Exception thrown in Parsing Keyword-Value for the line: ") + line),
                  1u)
            << line;
    }
    // Lines without a keyword or separator are refused silently.
    RecordCapture capture(SYNTAX_CHANNEL);
    std::string keyword, value, prefix;
    // "[libdefaults]" holds neither a blank nor "=", so the parser finds no separator at all. A
    // section header is thus an ordinary refusal and must not fill the log.
    EXPECT_FALSE(getKeywordValue("[libdefaults]", keyword, value, prefix));
    EXPECT_EQ(RecordCapture::count("Exception thrown"), 0u);
}

TEST(Krb5ConfLines, CommentsBlanksAndEmpty)
{
    // The two predicates differ on purpose: "\t\t" is blank but not empty, while "" is both. A "#"
    // counts only in the first column, so "  # indented" is no comment here, and neither is a line
    // starting with ";".
    struct Case {
        const char* line;
        bool commentOrBlank;
        bool empty;
    } cases[] = {
        {"", true, true},
        {"\t\t", true, false},
        {"   ", true, false},
        {"# comment", true, false},
        {"#", true, false},
        {"  # indented", false, false},
        {"; semicolon", false, false},
        {"kdc = x", false, false},
        {" \t x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCommentOrBlank(c.line), c.commentOrBlank) << '"' << c.line << '"';
        EXPECT_EQ(isEmptyLine(c.line), c.empty) << '"' << c.line << '"';
    }
}

// The system's own directories give parents of every kind without root.
TEST(Krb5ConfKcmSocketPath, RefusesUnsafeOrMalformedPaths)
{
    // The rows lean on the host: /tmp open to all, /lib a symbolic link, /etc/ssl a directory. For
    // "/x" the text before the last slash is empty, hence the two spaces in the expected message.
    // The socket itself need not exist for a path to be valid. Mode 40755 is octal, the directory
    // type bit 40000 plus 0755.
    struct Case {
        std::string path;
        bool valid;
        std::string text;
    } cases[] = {
        {"", false, "The kcm socket path is not set or is empty"},
        {"/run/x/", false, "The configured kcm socket path /run/x/ is invalid."},
        {"/x", false, "Invalid socket path: the parent directory  does not exist"},
        // No "/": the name is its own parent.
        {"vexo-no-such-kcm-socket", false,
         "Invalid socket path: the parent directory vexo-no-such-kcm-socket does not exist"},
        {"/no-such-directory-c31/kcm", false,
         "Invalid socket path: the parent directory /no-such-directory-c31 does not exist"},
        {"/tmp/kcm", false, "Invalid socket path: the parent directory /tmp is writable by group or others"},
        {"/lib/kcm", false, "Invalid socket path: the parent directory /lib is not a real directory"},
        {"/etc/ssl", false, "Invalid socket path: the socket path /etc/ssl is a directory"},
        {"/etc/no-such-kcm-socket", true, "its parent directory is /etc"},
        {"/run/.kcm_socket", true, "The parent directory's mode is 40755"},
    };
    for (const auto& c : cases) {
        RecordCapture capture(SYNTAX_CHANNEL);
        EXPECT_EQ(isKcmSocketPathValid(c.path), c.valid) << c.path;
        // Accepted paths are logged too, so the text is expected exactly once for valid and
        // invalid rows alike.
        EXPECT_EQ(RecordCapture::count(c.text), 1u) << c.path;
    }
}

TEST(Krb5ConfKcmSocketPath, ParentNotOwnedByRoot)
{
    ScratchDir dir;
    // Mode 0755 rules out the complaint about group or other write access, leaving the owner as
    // the only reason for refusal.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Run as root, the new directory would belong to root and pass, so it is handed to uid 1000.
    // Any other user already owns it, and could not call chown this way.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.path().c_str(), 1000, 1000), 0);
    }
    RecordCapture capture(SYNTAX_CHANNEL);
    EXPECT_FALSE(isKcmSocketPathValid(dir.path() + "/kcm"));
    EXPECT_EQ(RecordCapture::count("Invalid socket path: the parent directory " + dir.path() + " is not root owned"),
              1u);
}

// Directories of root's own making: a safe one, a group-writable one and a
// link to a safe one. Made as root of a user namespace, where what the
// caller owns is root's, whoever runs the test.
TEST(Krb5ConfKcmSocketPath, RootOwnedParents)
{
    vexo::test::runAsNamespaceRoot([&] {
        ScratchDir dir;
        const std::string safe = dir.path() + "/safe";
        const std::string shared = dir.path() + "/shared";
        const std::string link = dir.path() + "/link";
        ASSERT_EQ(mkdir(safe.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        // The umask filters the mode given to mkdir but not the one given to chmod. With umask
        // 022, mkdir with 0770 would yield 0750 and lose the group write bit this case needs.
        ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
        // The link's target passes the check by itself, as the first case shows, so only the link
        // can cause the refusal.
        ASSERT_EQ(symlink(safe.c_str(), link.c_str()), 0);
        struct Case {
            std::string path;
            bool valid;
            std::string text;
        } cases[] = {
            {safe + "/kcm", true, "its parent directory is " + safe},
            {shared + "/kcm", false,
             "Invalid socket path: the parent directory " + shared + " is writable by group or others"},
            {link + "/kcm", false, "Invalid socket path: the parent directory " + link + " is not a real directory"},
        };
        for (const auto& c : cases) {
            RecordCapture capture(SYNTAX_CHANNEL);
            EXPECT_EQ(isKcmSocketPathValid(c.path), c.valid) << c.path;
            EXPECT_EQ(RecordCapture::count(c.text), 1u) << c.path;
        }
    });
}

}  // namespace
