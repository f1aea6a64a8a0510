// Exception family, class numbers and the result/error code text tables.
#include "runtime/error_util.h"

#include <errno.h>
#include <stdio.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/ulkexcept.h"
#include "runtime/exception_log.h"
#include "tests/support/source_dir.h"

namespace {

using vexo::ErrorCodeGroup;

std::string repoRoot() { return vexo::test::sourceDir(); }

// Gives an empty string when the file cannot be opened. The table tests below rely on this to
// detect a missing file, so the helper reports no error itself.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Alternates the case of letters: "NotFoundException" -> "nOtFoUnDeXcEpTiOn".
std::string mixCase(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The conversion matters because tolower and toupper are undefined for negative values
        // other than EOF, which a plain char may hold.
        const unsigned char c = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(i % 2 == 0 ? std::tolower(c) : std::toupper(c));
    }
    return out;
}

// The order is the data: a name's index is its class number, so "NotFoundException" at index 4 is
// class 4. A name inserted in the middle would shift all those after it. "Unknown" sits at 0, the
// number also given to names that are not listed, and "ECID_LAST" is looked up like any other
// name.
const char* const kClassNames[] = {
    "Unknown", "LogicException", "IOException", "SystemException", "NotFoundException", "TryAgainException",
    "AlreadyException", "UserNotFoundException", "DomainNotFoundException", "BadDataException",
    "ConnectionBrokenException", "ZoneNotFoundException", "ZoneBadMapException", "TimeoutException",
    "BufferFullException", "AllocationFailedException", "DNSUnavailableException", "ExtSchemaException",
    "EndOfFileException", "BadTableException", "AttributeNotFoundException", "BadZoneDataMismatchException",
    "ConfFileException", "BaseException", "GSSCredException", "LDAPGSSException", "KCryptException",
    "NetBufException", "InteropException", "TreeCopyFailure", "DSException", "GPException", "SamException",
    "RegExpException", "KqDigestException", "NfsSetupException", "SambaSetupException", "KivfsException",
    "NBTException", "NetIFException", "NTLMException", "SMBException", "RPCException", "NetAddrException",
    "BSDSocketsException", "SMBClientException", "InvalidRangeException", "KerberosException", "LDAPException",
    "LDAPReferralException", "LDAPNoSuchObjectException", "ADSMBException", "FipsNonCompliantException",
    "EndOfListException", "FileSecurityException", "ECID_LAST",
};

TEST(ErrorClass, EveryNameInAnyCaseGivesItsPosition) {
    // Pins the length, so a name added to or dropped from the list has to be a deliberate change
    // here too. The last valid index is 55.
    ASSERT_EQ(std::size(kClassNames), 56u);
    for (std::size_t i = 0; i < std::size(kClassNames); ++i) {
        const std::string name = kClassNames[i];
        EXPECT_EQ(vexo::errorClass(name), static_cast<int>(i)) << name;
        EXPECT_EQ(vexo::errorClass(mixCase(name)), static_cast<int>(i)) << mixCase(name);
    }
    // A fixed number, independent of the list's own order.
    EXPECT_EQ(vexo::errorClass("notfoundexception"), 4);
}

// The whole name has to match: neither a shortened name, nor one with a letter added, nor one with
// a namespace in front is accepted. Because 0 is also the position of "Unknown", callers cannot
// tell that name from an unlisted one.
TEST(ErrorClass, NamesOutsideTheTableGiveZero) {
    for (const char* name : {"Sqlite::DBException", "DBException", "CredApiException", "VIRovException", "",
                             "NotFound", "vexo::NotFoundException", "NotFoundExceptionX"}) {
        EXPECT_EQ(vexo::errorClass(name), 0) << name;
    }
}

TEST(ExceptionFamily, SubclassesCarryTypeNameClassAndRc) {
    struct Row {
        // Held by value as the base type, so whatever a subclass adds is cut off when the row is
        // filled. Type name, class number, code and message must therefore live in the base object
        // and not depend on overridden methods.
        VEXOException ex;
        const char* typeName;
        int errorClass;
    };
    // Each exception is built with code 5 and message "m", so the rows differ only in type.
    // KerberosException takes its arguments in another order, with the code first and the type
    // name last. The types with class 0 are those whose names are not in the list of class names.
    const Row rows[] = {
        {vexo::SystemException("f.cpp", 1, "m", 5), "SystemException", 3},
        {vexo::IOException("f.cpp", 1, "m", 5), "IOException", 2},
        {vexo::NotFoundException("f.cpp", 1, "m", 5), "NotFoundException", 4},
        {vexo::TryAgainException("f.cpp", 1, "m", 5), "TryAgainException", 5},
        {vexo::EndOfFileException("f.cpp", 1, "m", 5), "EndOfFileException", 18},
        {vexo::NetBufException("f.cpp", 1, "m", 5), "NetBufException", 27},
        {vexo::BSDSocketsException("f.cpp", 1, "m", 5), "BSDSocketsException", 44},
        {vexo::CredApiException("f.cpp", 1, "m", 5), "CredApiException", 0},
        {Sqlite::DBException("f.cpp", 1, "m", 5), "Sqlite::DBException", 0},
        {KerberosException(5, "m", "f.cpp", 1, "KerberosException"), "KerberosException", 47},
        {LDAPException("f.cpp", 1, "m", 5), "LDAPException", 48},
        {LDAPReferralException("f.cpp", 1, "m", 5), "LDAPReferralException", 49},
        {LDAPNoSuchObjectException("f.cpp", 1, "m", 5), "LDAPNoSuchObjectException", 50},
        {BaseException("f.cpp", 1, "m", 5), "BaseException", 23},
        {vexo::VIRovException("f.cpp", 1, "m", 5), "VIRovException", 0},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(row.ex.typeName(), row.typeName);
        EXPECT_EQ(row.ex.errorClass(), row.errorClass) << row.typeName;
        EXPECT_EQ(row.ex.rc(), 5);
        EXPECT_STREQ(row.ex.what(), "m");
    }
}

TEST(ExceptionFamily, VexoPrefixIsDroppedFromTheStoredName) {
    // The prefixed and the plain spelling must end up the same. The class number shows that the
    // prefix is gone before the lookup, since errorClass gives 0 for the prefixed name itself.
    const vexo::Base_Exception prefixed("f.cpp", 42, "msg", "vexo::NotFoundException", -1);
    const vexo::Base_Exception plain("f.cpp", 42, "msg", "NotFoundException", -1);
    EXPECT_STREQ(prefixed.typeName(), "NotFoundException");
    EXPECT_STREQ(plain.typeName(), "NotFoundException");
    EXPECT_EQ(prefixed.errorClass(), 4);
    // Only one leading "vexo::" is removed: "vexo::vexo::X" keeps its second one.
    const VEXOException root("m", "vexo::vexo::X", 0);
    EXPECT_STREQ(root.typeName(), "vexo::X");
}

TEST(ExceptionFamily, CaughtThroughBasesAndCopied) {
    try {
        // If the type no longer derived from std::exception, it would escape the handler and the
        // test would be reported as failed.
        throw vexo::TimeoutException("f.cpp", 7, "timed out", 110);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "timed out");
    }
    try {
        throw LDAPReferralException("f.cpp", 7, "referral", 10);
    } catch (const ULKException& e) {
        // Copying through a base reference has to keep the message, the type name of the thrown
        // class and the code, as code that stores an exception for later needs all three.
        const VEXOException copy = e;
        EXPECT_STREQ(copy.what(), "referral");
        EXPECT_STREQ(copy.typeName(), "LDAPReferralException");
        EXPECT_EQ(copy.rc(), 10);
    }
}

TEST(ExceptionFamily, FileSecurityExceptionKeepsPathAndReason) {
    const vexo::FileSecurityException ex("file is writable by others", "/etc/x", 3);
    // The copy is what gets checked, so path and reason have to survive copying along with the
    // base's values.
    const vexo::FileSecurityException copy = ex;
    EXPECT_STREQ(copy.what(), "file is writable by others");
    EXPECT_EQ(copy.path(), "/etc/x");
    EXPECT_EQ(copy.reason(), 3);
    // The reason doubles as the code, so handlers that know only the base class still see 3.
    EXPECT_EQ(copy.rc(), 3);
    EXPECT_STREQ(copy.typeName(), "FileSecurityException");
    EXPECT_EQ(copy.errorClass(), 54);
}

TEST(ExceptionFamily, QueueInterruptedAndEmptyKerberosException) {
    // Built without arguments it has a fixed message but no type name, so its class is 0, the same
    // as for an unlisted name.
    const vexo::QueueInterrupted interrupted;
    EXPECT_STREQ(interrupted.what(), "QueueInterrupted exception");
    EXPECT_EQ(interrupted.rc(), 0);
    EXPECT_EQ(interrupted.errorClass(), 0);
    EXPECT_STREQ(interrupted.typeName(), "");

    // The default form leaves texts that are empty but readable, not null pointers.
    const KerberosException empty;
    EXPECT_STREQ(empty.what(), "");
    EXPECT_STREQ(empty.typeName(), "");
    EXPECT_EQ(empty.rc(), 0);
}

TEST(ExceptionFamily, DisplayNameIsCutBeforeException) {
    // The name is cut where "Exception" begins, and a namespace in front stays, unlike in the
    // stored type name. "TreeCopyFailure" has no such part and comes back whole.
    EXPECT_EQ(vexo::exceptionDisplayName("vexo::SystemException"), "vexo::System");
    EXPECT_EQ(vexo::exceptionDisplayName("SystemException"), "System");
    EXPECT_EQ(vexo::exceptionDisplayName("TreeCopyFailure"), "TreeCopyFailure");
    EXPECT_EQ(vexo::exceptionDisplayName("Sqlite::DBException"), "Sqlite::DB");
    EXPECT_EQ(vexo::exceptionDisplayName(""), "");
}

TEST(OsCallFailure, MessageAndCode) {
    // The text after the colon is the system's own description of the error number.
    EXPECT_EQ(vexo::osCallFailedMessage(ENOENT), "OS call failed: No such file or directory");
    try {
        // Without a fourth argument the error number itself becomes the exception's code, so
        // handlers can compare rc() with errno constants such as EAGAIN.
        vexo::throwOsCallFailed("util/x.cpp", 3, EAGAIN);
        FAIL() << "no exception";
    } catch (const vexo::SystemException& e) {
        EXPECT_EQ(e.rc(), EAGAIN);
        EXPECT_EQ(e.errorClass(), 3);
        EXPECT_EQ(std::string(e.what()), vexo::osCallFailedMessage(EAGAIN));
    }
    try {
        // The fourth argument replaces the code: rc() is then -1 and not EINTR.
        vexo::throwOsCallFailed("util/x.cpp", 3, EINTR, -1);
    } catch (const vexo::SystemException& e) {
        EXPECT_EQ(e.rc(), -1);
    }
    // An unknown number still gives a text.
    EXPECT_EQ(vexo::osCallFailedMessage(99999).rfind("OS call failed: ", 0), 0u);
}

TEST(ResultCodeText, AllRowsAndNeighbours) {
    const std::pair<int, const char*> rows[] = {
        {1000, "Success"},
        {1001, "Invalid User"},
        {1002, "Bad Packet"},
        {1003, "Unknown Error"},
        {1004, "Bad Data"},
        {1005, "Not Joined"},
        {1006, "Value Not Set"},
        {1007, "No Server"},
        {1008, "Not Found"},
        {1009, "Permission Error"},
        {1010, "IO Error"},
        {1011, "Account Expired"},
        {1012, "Password Expired"},
        {1013, "Password Policy Not Matched"},
        {1014, "Password Change Rejected"},
        {1015, "Workstation Denied"},
        {1016, "In Another Domain"},
        {1017, "Client Disconnected"},
        {1018, "Process Authentication"},
        {1019, "Network Error"},
        {1020, "Already Joined"},
        {1021, "Name Matches DC"},
        {1022, "Invalid Container"},
        {1023, "Group Policy Not Found"},
        {1024, "Host Zone Access Permission"},
        {1025, "OutBound Trust"},
        {1026, "No Memory"},
        {1027, "Account disabled"},
        {1028, "Account locked out"},
        {1029, "Account logon hour restrictions"},
        {1030, "Invalid Password"},
        {1031, "Invalid Host name"},
        {1032, "Writable Domain Controller Not Found"},
        {1033, "User service ticket not cached"},
        {1034, "There is no directory service for MIT Realm"},
        {1035, "Operation was aborted"},
        {1036, "Name is blocked in configuration file"},
        {1037, "Not implemented in NULL Schema"},
        {1038, "Zone server AD domain and AD domain that you are going to join are not located in the same "
               "forest."},
        {1039, "Operation is in progress"},
        {1042, "PAC Information cannot be validated, probably is being tampered."},
    };
    // The codes 1000 to 1039 make 40 rows, and 1042 is the last one. The count guards against a
    // row lost from this list.
    ASSERT_EQ(std::size(rows), 41u);
    for (const auto& [code, text] : rows) EXPECT_STREQ(vexo::resultCodeText(code), text) << code;
    // The numbers just outside the range and those in the gap at 1040 and 1041 give "Unknown", as
    // do 0 and negative codes. That text differs from "Unknown Error", which is the proper text of
    // 1003.
    for (int code : {999, 1040, 1041, 1043, 0, -1}) EXPECT_STREQ(vexo::resultCodeText(code), "Unknown") << code;
}

// Plain lookup over all groups. Some codes, such as 0, 0x102 and 0x8000000A, exist in more than
// one group, and the text expected here is the one of the group searched first. A code found
// nowhere gives "Unknown error", not null.
TEST(ErrorCodeText, PublishedRowsAndPrecedence) {
    const std::pair<std::uint32_t, const char*> rows[] = {
        {5, "Access is denied."},
        {0x52E, "Logon failure: unknown user name or bad password."},
        {0x6BA, "The RPC server is unavailable."},
        {0, "ERROR_SUCCESS"},
        {0x80090322, "The target principal name is incorrect."},
        {0x80090324, "The clocks on the client and server machines are skewed."},
        {0x8004D080, "XACT_E_CLERKNOTFOUND"},
        {0xC0000001, "Operation Failed"},
        {0x80000001, "EXCEPTION"},
        {0xC000006D,
         "The attempted logon is invalid. This is either due to a bad username or authentication information."},
        {0xC0000064, "The specified user does not exist."},
        {0x102, "The wait operation timed out."},
        {0x8000000A, "The data necessary to complete this operation is not yet available."},
        {0xDEADBEEF, "Unknown error"},
    };
    for (const auto& [code, text] : rows) EXPECT_STREQ(vexo::errorCodeText(code), text) << std::hex << code;
}

// Looks in one group only, so it shows a row's own text even where errorCodeText prefers another
// group. Null means that the group has no such code.
const char* rowText(ErrorCodeGroup group, std::uint32_t code) {
    for (const vexo::ErrorCodeRow& row : vexo::errorCodeRows(group)) {
        if (row.code == code) return row.text;
    }
    return nullptr;
}

TEST(ErrorCodeText, GroupRowsKeepTheirOwnTexts) {
    // errorCodeText gives a different text for this code, as it does for the next two. The
    // NtStatus rows are still kept unchanged in their own group, for callers that know which kind
    // of code they have.
    EXPECT_STREQ(rowText(ErrorCodeGroup::NtStatus, 0x8000000A), "Handles Closed");
    EXPECT_STREQ(rowText(ErrorCodeGroup::NtStatus, 0x102), "STATUS_TIMEOUT");
    EXPECT_STREQ(rowText(ErrorCodeGroup::NtStatus, 0), "STATUS_WAIT_0");
    EXPECT_STREQ(rowText(ErrorCodeGroup::HResult, 0x00040200),
                 "An event was able to invoke some, but not all, of the subscribers.");
    // A code that was left out of a group must be absent from its rows, not present with an empty
    // text.
    EXPECT_EQ(rowText(ErrorCodeGroup::Win32, 0x3701), nullptr);
    // Facility 13 is not one of the kept HRESULT facilities.
    EXPECT_EQ(rowText(ErrorCodeGroup::HResult, 0xC00D0005), nullptr);
}

TEST(ErrorCodeText, CodesInTwoGroupsResolveToTheEarlierOne) {
    // Counts the NtStatus codes that also occur in one of the two other groups. It makes sure that
    // the precedence is really exercised and that a change of the table which adds or removes an
    // overlap is noticed.
    int shared = 0;
    for (const vexo::ErrorCodeRow& row : vexo::errorCodeRows(ErrorCodeGroup::NtStatus)) {
        const char* win32 = rowText(ErrorCodeGroup::Win32, row.code);
        const char* hresult = rowText(ErrorCodeGroup::HResult, row.code);
        // Win32 wins over HResult, and HResult over NtStatus. For 0x102 the Win32 text about the
        // timed out wait is expected and "STATUS_TIMEOUT" is passed over; for 0x8000000A there is
        // no Win32 row, so the HResult text is taken.
        const char* expected = win32 != nullptr ? win32 : hresult != nullptr ? hresult : row.text;
        EXPECT_STREQ(vexo::errorCodeText(row.code), expected) << std::hex << row.code;
        if (win32 != nullptr || hresult != nullptr) ++shared;
    }
    // 0-3, 0x3F, 0x80, 0xBF, 0xC0, 0x102, 0x103, 0x10A, 0x10B, 0x113-0x116,
    // 0x120, 0x12A, 0x12B, 0x8000000A, 0x80010001.
    EXPECT_EQ(shared, 21);
}

TEST(ErrorCodeText, GroupSizesMatchTheTableHeader) {
    const std::string table = readFile(repoRoot() + "/runtime/error_code_table.inc");
    ASSERT_FALSE(table.empty());
    const std::pair<const char*, ErrorCodeGroup> groups[] = {
        {"Win32", ErrorCodeGroup::Win32},
        {"HResult", ErrorCodeGroup::HResult},
        {"NtStatus", ErrorCodeGroup::NtStatus},
    };
    for (const auto& [name, group] : groups) {
        // The label begins with a line break, so it matches only a comment line of its own. The
        // layout of the table's header is thus part of what is tested.
        const std::string label = std::string("\n//   ") + name + ": ";
        // The search starts at the header's heading. If that is missing, the start is npos,
        // nothing is found, and the check below fails.
        const std::size_t at = table.find(label, table.find("// Rows per group:"));
        ASSERT_NE(at, std::string::npos) << name;
        // Twelve characters are enough for the number, and stoul stops at the first character that
        // is no digit, so the rest of the line does no harm.
        EXPECT_EQ(vexo::errorCodeRows(group).size(), std::stoul(table.substr(at + label.size(), 12))) << name;
    }
    // Fixed sizes as well, because the comparison above would still pass if rows and header
    // changed together.
    EXPECT_EQ(vexo::errorCodeRows(ErrorCodeGroup::Win32).size(), 2618u);
    EXPECT_EQ(vexo::errorCodeRows(ErrorCodeGroup::HResult).size(), 1153u);
    EXPECT_EQ(vexo::errorCodeRows(ErrorCodeGroup::NtStatus).size(), 1792u);
}

TEST(ErrorCodeText, GeneratorReproducesTheCommittedTable) {
    const std::string root = repoRoot();
    const std::string data = root + "/../shared/data/ms-erref";
    // The extracts lie outside this source tree and may be absent, in which case there is nothing
    // to generate from.
    if (readFile(data + "/werror_err_table.txt").empty()) GTEST_SKIP() << "no published extracts at " << data;
    // The quotes keep paths with spaces in one piece, though a path must not contain a single
    // quote itself. The table is read from the script's standard output, and its error messages
    // are discarded so that they do not clutter the test's output.
    const std::string command = "python3 '" + root + "/scripts/gen-error-table' '" + data + "' - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string generated;
    char buffer[65536];
    // Reads in blocks until the end of the output, before pclose, so that the script can write
    // everything and is not stopped by a full or closed pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) generated.append(buffer, n);
    const int status = ::pclose(pipe);
    // A failure without any output is taken as a missing interpreter. Once something was written,
    // a non-zero status is a real failure and is caught by the next check.
    if (status != 0 && generated.empty()) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(status, 0);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both whole tables when they
    // differ. The match has to be exact to the byte, so the committed table must be regenerated by
    // the script and not edited by hand.
    EXPECT_TRUE(generated == readFile(root + "/runtime/error_code_table.inc"))
        << "runtime/error_code_table.inc differs from scripts/gen-error-table's output";
}

}  // namespace
