// SysStatusMap: classification by class row and code table, the texts of
// each code space, and ExceptionToNtStatus.
#include <gtest/gtest.h>

extern "C" {
#include <et/com_err.h>
}

#include <cstdint>
#include <string>

#include "credapi/syshealth.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"

namespace vexo::test {
namespace {

// Checks how SysStatusMap turns an error class and code, or an exception, into a kind, a stored
// code and a category and detail pair, and how it words them. Two tables drive classify(): one
// varies the class, the other walks the codes of the classes that look codes up. Further tests
// build the map from exceptions, ask text() for each kind and convert exceptions to NT status
// values. The helper here wraps codes above INT_MAX into int, for example 0xC0000022 to
// -1073741790, because a braced int initializer rejects such an unsigned constant as narrowing.
constexpr int u(std::uint32_t code) { return static_cast<int>(code); }

// One call of classify() and the state it must leave. The input code and the expected code are
// separate fields because some classes replace the code they are given: class 2 with code 77
// stores 1003.
struct ClassCase {
    int errorClass;
    // 77 marks rows whose class alone decides the outcome, so a 77 that turns up in the stored
    // code shows that the input was kept.
    int codeIn;
    int kind;
    int code;
    int category;
    int detail;
};

// Pins the three ways a class can treat its code: replace it with a fixed one, keep it and look it
// up, or keep it without a kind. Class 16 stores -1 for 77, class 48 keeps 49 and finds 2 and 14,
// and class 13 keeps 77 with kind, category and detail all 0.
TEST(SysStatusMap, ClassRows)
{
    // The zero rows show that the order of steps matters. For class 48, code 0 becomes -1 first
    // and the lookup then runs on -1, giving 16 and 10; class 47 has no match for -1 and falls
    // back to 9 and 28. Class 2 ignores the zero, since its fixed 1003 applies anyway. A code
    // without a row, such as 5000 in class 23, is kept and gets the same 9 and 28.
    const ClassCase cases[] = {
        {2, 77, 4, 1003, 11, 28},   {3, 77, 4, 1003, 11, 28},   {8, 77, 4, 1003, 11, 28},
        {17, 77, 4, 1003, 11, 28},  {18, 77, 4, 1003, 11, 28},  {54, 77, 4, 1003, 11, 28},
        {4, 77, 4, 1008, 17, 9},    {5, 77, 4, -1, 44, 41},     {9, 77, 4, 1004, 39, 24},
        {15, 77, 4, 1026, 28, 2},   {16, 77, 6, -1, 35, 42},    {23, 1004, 4, 1004, 39, 24},
        {27, 77, 7, 5, 33, 4},      {39, 77, 7, 5, 33, 4},      {43, 77, 7, 5, 33, 4},
        {40, u(0xC0000022), 3, u(0xC0000022), 10, 22},          {41, 1331, 3, 1331, 29, 20},
        {42, u(0xC000006D), 3, u(0xC000006D), 36, 33},          {44, 113, 7, 113, 16, 10},
        {47, u(0x96C73A18), 1, u(0x96C73A18), 2, 14},           {48, 49, 2, 49, 2, 14},
        {49, -1, 2, -1, 16, 10},    {50, 32, 2, 32, 32, 9},     {52, 77, 9, 1, 46, 56},
        // Outside the table: kind 0, the code kept.
        {13, 77, 0, 77, 0, 0},      {0, 12, 0, 12, 0, 0},
        // Edge cases: code 0 stored as -1; no row in the table.
        {48, 0, 2, -1, 16, 10},     {47, 0, 1, -1, 9, 28},      {23, 5000, 4, 5000, 9, 28},
        {2, 0, 4, 1003, 11, 28},    {40, 1, 3, 1, 9, 28},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE("class " + std::to_string(c.errorClass) + " code " + std::to_string(c.codeIn));
        // A new object for each row keeps values from the previous classification out of the
        // checks.
        SysStatusMap status;
        status.classify(c.errorClass, c.codeIn, "why", "what");
        // The class is stored as given, even when it has no row and the kind ends up 0.
        EXPECT_EQ(status.errorClass, c.errorClass);
        EXPECT_EQ(status.kind, c.kind);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.category, c.category);
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_EQ(status.reason, "why");
        EXPECT_EQ(status.operation, "what");
    }
}

// A row of the code lookup. One field serves as both input and expected code, so a row must not
// use code 0, which is stored as -1, nor a class that replaces its code.
struct CodeCase {
    int errorClass;  // a class row that looks codes up in the table
    int code;
    int category;
    int detail;
};

// Covers the lookup for five classes, each with its own code space. The kind is left to ClassRows;
// here the code must survive unchanged and lead to its pair.
TEST(SysStatusMap, CodeTablesRowForRow)
{
    // The same number may mean different things in two classes, so rows are keyed by both. A pair
    // of 0 and 0, as for 1000 in class 23, is a real result and differs from the 9 and 28 given to
    // codes that have no row.
    const CodeCase cases[] = {
        // Kerberos
        {47, u(0x96C73A00), 0, 0}, {47, u(0x96C73A01), 7, 19}, {47, u(0x96C73A0D), 15, 26},
        {47, u(0x96C73A06), 32, 9}, {47, u(0x96C73A07), 29, 20}, {47, u(0x96C73A12), 3, 15},
        {47, u(0x96C73A14), 29, 20}, {47, u(0x96C73A15), 1, 13}, {47, u(0x96C73A17), 4, 16},
        {47, u(0x96C73A18), 2, 14}, {47, u(0x96C73A1F), 2, 14}, {47, u(0x96C73A83), 2, 14},
        {47, u(0x96C73A89), 28, 2}, {47, u(0x96C73A90), 1, 13}, {47, u(0x96C73A9C), 16, 10},
        // LDAP
        {48, 7, 8, 21}, {48, 8, 8, 21}, {48, 13, 8, 21}, {48, 16, 31, 8}, {48, 32, 32, 9}, {48, 34, 33, 4},
        {48, 47, 8, 21}, {48, 48, 8, 21}, {48, 49, 2, 14}, {48, 50, 10, 22}, {48, 64, 33, 4}, {48, -1, 16, 10},
        {48, -5, 16, 10}, {48, -6, 8, 21}, {48, -7, 33, 4}, {48, -9, 33, 4}, {48, -10, 28, 2},
        {48, -11, 16, 10}, {48, -14, 42, 7}, {48, -15, 34, 11},
        // NT status
        {41, u(0xC0000064), 1, 13}, {41, u(0xC000006A), 2, 14}, {41, u(0xC000006D), 36, 33},
        {41, u(0xC0000234), 3, 15}, {41, u(0xC0000071), 4, 16}, {41, u(0xC000006E), 30, 44},
        {41, u(0xC000006F), 8, 21}, {41, u(0xC0000070), 8, 21}, {41, u(0xC000025A), 6, 18},
        {41, u(0xC000025B), 6, 18}, {41, u(0xC000025C), 6, 18}, {41, u(0xC0000193), 7, 19},
        {41, u(0xC0000199), 8, 21}, {41, u(0xC0000022), 10, 22}, {41, u(0xC00000C4), 21, 50},
        {41, u(0xC000018B), 16, 10}, {41, u(0xC000018D), 37, 43}, {41, u(0xC0000072), 29, 20},
        {41, u(0xC000020D), 16, 10}, {41, 1331, 29, 20}, {41, 1329, 37, 43}, {41, 1311, 16, 10},
        // Result codes
        {23, 1000, 0, 0}, {23, 1001, 1, 13}, {23, 1002, 12, 23}, {23, 1003, 13, 53}, {23, 1004, 39, 24},
        {23, 1005, 14, 25}, {23, 1006, 15, 26}, {23, 1007, 16, 10}, {23, 1008, 32, 9}, {23, 1009, 10, 22},
        {23, 1010, 43, 27}, {23, 1011, 7, 19}, {23, 1012, 4, 16}, {23, 1013, 5, 17}, {23, 1014, 6, 18},
        {23, 1015, 8, 21}, {23, 1016, 18, 55}, {23, 1017, 19, 46}, {23, 1018, 20, 52}, {23, 1019, 21, 50},
        {23, 1020, 22, 45}, {23, 1021, 23, 49}, {23, 1022, 24, 48}, {23, 1023, 25, 47}, {23, 1024, 26, 54},
        {23, 1025, 27, 51}, {23, 1026, 28, 2}, {23, 1027, 29, 20}, {23, 1028, 3, 15}, {23, 1029, 30, 44},
        {23, 1030, 2, 14}, {23, 1031, 37, 43}, {23, 1032, 16, 10}, {23, 1033, 36, 33}, {23, 1034, 18, 35},
        {23, 1035, 11, 28}, {23, 1036, 47, 57}, {23, 1037, 15, 26}, {23, 1038, 18, 55}, {23, 1039, 34, 11},
        {23, 1042, 36, 33}, {23, 1040, 9, 28},
        // Socket errno
        {44, 62, 16, 10}, {44, 113, 16, 10}, {44, 114, 21, 50}, {44, 97, 21, 50}, {44, 107, 21, 50},
        {44, 111, 9, 28},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE("class " + std::to_string(c.errorClass) + " code " + std::to_string(c.code));
        SysStatusMap status;
        status.classify(c.errorClass, c.code, "", "");
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.category, c.category);
        EXPECT_EQ(status.detail, c.detail);
    }
}

// The exception's type selects the class and its own code is then classified as in the tables
// above. The second constructor argument becomes the operation that text() appends in parentheses.
TEST(SysStatusMap, FromExceptions)
{
    // KerberosException takes its code and message before the file and line, unlike the other
    // exceptions built here. The expected text comes from com_err for the code, not from the
    // message "preauth failed".
    const SysStatusMap kerberos(KerberosException(u(0x96C73A18), "preauth failed", __FILE__, __LINE__), "Host authenticate");
    EXPECT_EQ(kerberos.errorClass, 47);
    EXPECT_EQ(kerberos.kind, 1);
    EXPECT_EQ(kerberos.category, 2);
    EXPECT_EQ(kerberos.detail, 14);
    EXPECT_EQ(kerberos.text(kerberos.kind, kerberos.code, false),
              std::string(error_message(u(0x96C73A18))) + " (Host authenticate)");
    // Code 0 goes through the same replacement as in ClassRows: it is stored as -1 and then looked
    // up as -1.
    const SysStatusMap ldap(LDAPException(__FILE__, __LINE__, "gone", 0), "");
    EXPECT_EQ(ldap.code, -1);
    EXPECT_EQ(ldap.category, 16);
    EXPECT_EQ(ldap.detail, 10);
    // 12345 does not survive, because the class chosen for an IOException stores the fixed code
    // 1003.
    const SysStatusMap io(IOException(__FILE__, __LINE__, "disk", 12345), "op");
    EXPECT_EQ(io.code, 1003);
    EXPECT_EQ(io.kind, 4);
    EXPECT_EQ(io.category, 11);
    EXPECT_EQ(io.detail, 28);
    const SysStatusMap base(BaseException(__FILE__, __LINE__, "odd", 5000), "op");
    EXPECT_EQ(base.category, 9);
    EXPECT_EQ(base.detail, 28);
    // Class 13 has no row, so 42 is kept with kind 0. Such a status has no code text, and the
    // exception's message appears only when the last argument of text() is true.
    const SysStatusMap timeout(TimeoutException(__FILE__, __LINE__, "slow", 42), "Sam Bind");
    EXPECT_EQ(timeout.errorClass, 13);
    EXPECT_EQ(timeout.kind, 0);
    EXPECT_EQ(timeout.code, 42);
    EXPECT_TRUE(timeout.category == 0 && timeout.detail == 0);
    EXPECT_EQ(timeout.text(timeout.kind, timeout.code, true), "slow (Sam Bind)");
    EXPECT_EQ(timeout.text(timeout.kind, timeout.code, false), "") << "an empty text gets no suffix";
    // Category and detail are both 0 here, yet the status is not clear, so those two alone cannot
    // decide isClear().
    EXPECT_FALSE(timeout.isClear());
    EXPECT_TRUE(SysStatusMap().isClear());
}

TEST(SysStatusMap, TextOfEachKind)
{
    // Every number given to set() is 0, so the different texts below come from the kind and code
    // passed to text(); the object supplies only the reason and the operation.
    SysStatusMap status;
    status.set(0, 0, "the reason", 0, 0, 0, "SMB Connect");
    struct Case {
        int kind;
        int code;
        std::string text;
    };
    // Kinds 1 to 4 and 7 word the code, while 5, 6, 9 and 10 give a fixed text. Kinds 0, 8 and 11
    // fall back to the reason, which needs the true passed in the loop. Unknown codes still get a
    // text: 999 in kind 4 gives "Unknown".
    const Case cases[] = {
        {0, 5, "the reason (SMB Connect)"},
        {1, 1, "Malformed request error (SMB Connect)"},
        {1, 4, "Password change rejected (SMB Connect)"},
        {1, u(0x96C73A06), std::string(error_message(u(0x96C73A06))) + " (SMB Connect)"},
        {2, 49, "Invalid credentials (SMB Connect)"},
        {2, -1, "Can't contact LDAP server (SMB Connect)"},
        {3, u(0xC000006D), std::string(errorCodeText(0xC000006D)) + " (SMB Connect)"},
        {3, 0x12345678, "Unknown error (SMB Connect)"},
        {4, 1003, std::string(resultCodeText(1003)) + " (SMB Connect)"},
        {4, 999, "Unknown (SMB Connect)"},
        {5, 1, "AZMAN error (SMB Connect)"},
        {6, 1, "DNS error (SMB Connect)"},
        {7, 113, "No route to host (SMB Connect)"},
        {8, 1, "the reason (SMB Connect)"},
        {9, 1, "FIPS error (SMB Connect)"},
        {10, 1, "EOL (SMB Connect)"},
        {11, 1, "the reason (SMB Connect)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        EXPECT_EQ(status.text(c.kind, c.code, true), c.text);
    }
    // With false the reason is not used, and the empty result stays empty instead of becoming a
    // lone " (SMB Connect)".
    EXPECT_EQ(status.text(0, 5, false), "");
    EXPECT_EQ(status.text(6, 0, false), "DNS error (SMB Connect)");
    SysStatusMap bare;
    EXPECT_EQ(bare.text(9, 1, false), "FIPS error") << "no operation, no suffix";
}

// The type decides whether the code counts. RPC, SMB and NTLM exceptions pass theirs through, so 5
// from an NTLMException stays 5, while the same 5 in an IOException gives 0xC00000C4, as does the
// Kerberos code.
TEST(ExceptionToNtStatus, FamiliesCarryTheirStatus)
{
    EXPECT_EQ(ExceptionToNtStatus(RPCException(__FILE__, __LINE__, "denied", u(0xC0000022))), 0xC0000022U);
    EXPECT_EQ(ExceptionToNtStatus(SMBException(__FILE__, __LINE__, "smb", u(0xC000006D))), 0xC000006DU);
    EXPECT_EQ(ExceptionToNtStatus(NTLMException(__FILE__, __LINE__, "ntlm", 5)), 5U);
    EXPECT_EQ(ExceptionToNtStatus(KerberosException(u(0x96C73A18), "k", __FILE__, __LINE__)), 0xC00000C4U);
    EXPECT_EQ(ExceptionToNtStatus(IOException(__FILE__, __LINE__, "io", 5)), 0xC00000C4U);
}

}  // namespace
}  // namespace vexo::test
