#include "audit/audit_escape.h"

#include <gtest/gtest.h>

#include <string>

using namespace vexo;

TEST(AuditEscape, Table)
{
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "plain"},
        {"a=b|c\\d", "a\\=b\\|c\\\\d"},
        {"T-1\nAUDIT_TRAIL|x", "T-1\\nAUDIT_TRAIL\\|x"},
        {"cr\rhere", "cr\\rhere"},
        {"esc\x1b", "esc\\x1B"},
        {"del\x7f", "del\\x7F"},
        {"tab\there", "tab\\x09here"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(auditEscape(r.in.c_str()), r.out) << r.in;
        std::string back;
        ASSERT_TRUE(auditUnescape(r.out, back));
        EXPECT_EQ(back, r.in);
    }
    EXPECT_EQ(auditEscape(nullptr), "(null)");
    EXPECT_EQ(auditEscapeControls("a=b\nc"), "a=b\\nc");
}

TEST(AuditEscape, BoundedBufferKeepsWholeEscapes)
{
    char buf[6];
    EXPECT_EQ(auditEscape(buf, sizeof buf, "abcde"), buf);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(auditEscape(buf, sizeof buf, "abcd="), nullptr);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(auditEscape(buf, sizeof buf, "ab\x01"), nullptr);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(auditEscape(buf, sizeof buf, nullptr), nullptr);
    char four[4 * 3 + 1];
    EXPECT_NE(auditEscape(four, sizeof four, "\x01\x02\x03"), nullptr);
    EXPECT_STREQ(four, "\\x01\\x02\\x03");
}

TEST(AuditEscape, UnescapeRefusesMalformed)
{
    std::string out;
    for (const char* bad : {"\\", "\\q", "\\x1", "\\xZZ", "\\x1b"})
        EXPECT_FALSE(auditUnescape(bad, out)) << bad;
}
