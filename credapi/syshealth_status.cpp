// SysStatusMap: the classification of a failure by its exception class and
// code, the texts of the code spaces, and ExceptionToNtStatus.
#include "credapi/syshealth.h"

#include <cstring>
#include <span>

extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>
#include <ldap.h>

#include "runtime/error_util.h"

// Exported by MIT's library, not declared in its public header.
extern "C" krb5_error_code KRB5_CALLCONV krb5_chpw_result_code_string(krb5_context context, int result_code,
                                                                      char** code_string);

namespace vexo {

namespace {

struct CodeRow {
    int code;
    int category;
    int detail;
};

constexpr int u(std::uint32_t code) { return static_cast<int>(code); }

constexpr CodeRow kKerberosRows[] = {
    {u(0x96C73A00), 0, 0},  {u(0x96C73A01), 7, 19}, {u(0x96C73A0D), 15, 26}, {u(0x96C73A06), 32, 9},
    {u(0x96C73A07), 29, 20}, {u(0x96C73A12), 3, 15}, {u(0x96C73A14), 29, 20}, {u(0x96C73A15), 1, 13},
    {u(0x96C73A17), 4, 16}, {u(0x96C73A18), 2, 14}, {u(0x96C73A1F), 2, 14}, {u(0x96C73A83), 2, 14},
    {u(0x96C73A89), 28, 2}, {u(0x96C73A90), 1, 13}, {u(0x96C73A9C), 16, 10},
};

constexpr CodeRow kLdapRows[] = {
    {7, 8, 21},   {8, 8, 21},   {13, 8, 21},  {16, 31, 8},  {32, 32, 9},  {34, 33, 4},   {47, 8, 21},
    {48, 8, 21},  {49, 2, 14},  {50, 10, 22}, {64, 33, 4},  {-1, 16, 10}, {-5, 16, 10},  {-6, 8, 21},
    {-7, 33, 4},  {-9, 33, 4},  {-10, 28, 2}, {-11, 16, 10}, {-14, 42, 7}, {-15, 34, 11},
};

constexpr CodeRow kNtStatusRows[] = {
    {u(0xC0000064), 1, 13}, {u(0xC000006A), 2, 14}, {u(0xC000006D), 36, 33}, {u(0xC0000234), 3, 15},
    {u(0xC0000071), 4, 16}, {u(0xC000006E), 30, 44}, {u(0xC000006F), 8, 21}, {u(0xC0000070), 8, 21},
    {u(0xC000025A), 6, 18}, {u(0xC000025B), 6, 18}, {u(0xC000025C), 6, 18}, {u(0xC0000193), 7, 19},
    {u(0xC0000199), 8, 21}, {u(0xC0000022), 10, 22}, {u(0xC00000C4), 21, 50}, {u(0xC000018B), 16, 10},
    {u(0xC000018D), 37, 43}, {u(0xC0000072), 29, 20}, {u(0xC000020D), 16, 10}, {1331, 29, 20},
    {1329, 37, 43},         {1311, 16, 10},
};

constexpr CodeRow kResultCodeRows[] = {
    {1000, 0, 0},   {1001, 1, 13},  {1002, 12, 23}, {1003, 13, 53}, {1004, 39, 24}, {1005, 14, 25},
    {1006, 15, 26}, {1007, 16, 10}, {1008, 32, 9},  {1009, 10, 22}, {1010, 43, 27}, {1011, 7, 19},
    {1012, 4, 16},  {1013, 5, 17},  {1014, 6, 18},  {1015, 8, 21},  {1016, 18, 55}, {1017, 19, 46},
    {1018, 20, 52}, {1019, 21, 50}, {1020, 22, 45}, {1021, 23, 49}, {1022, 24, 48}, {1023, 25, 47},
    {1024, 26, 54}, {1025, 27, 51}, {1026, 28, 2},  {1027, 29, 20}, {1028, 3, 15},  {1029, 30, 44},
    {1030, 2, 14},  {1031, 37, 43}, {1032, 16, 10}, {1033, 36, 33}, {1034, 18, 35}, {1035, 11, 28},
    {1036, 47, 57}, {1037, 15, 26}, {1038, 18, 55}, {1039, 34, 11}, {1042, 36, 33},
};

constexpr CodeRow kSocketErrnoRows[] = {
    {62, 16, 10}, {113, 16, 10}, {114, 21, 50}, {97, 21, 50}, {107, 21, 50},
};

// What a class row does: the kind, and either a fixed code, category and
// detail or a code table.
struct ClassRow {
    int kind;
    bool keepCode;
    int code;
    int category;
    int detail;
    std::span<const CodeRow> table;  // empty: category and detail as given
};

constexpr ClassRow kResultCode1003{STATUS_KIND_RESULTCODE, false, 1003, 11, 28, {}};

bool classRow(int errorClass, ClassRow& row)
{
    switch (errorClass) {
    case 2: case 3: case 8: case 17: case 18: case 54:
        row = kResultCode1003;
        return true;
    case 4:
        row = {STATUS_KIND_RESULTCODE, false, 1008, 17, 9, {}};
        return true;
    case 5:
        row = {STATUS_KIND_RESULTCODE, false, -1, 44, 41, {}};
        return true;
    case 9:
        row = {STATUS_KIND_RESULTCODE, false, 1004, 39, 24, {}};
        return true;
    case 15:
        row = {STATUS_KIND_RESULTCODE, false, 1026, 28, 2, {}};
        return true;
    case 16:
        row = {STATUS_KIND_DNS, false, -1, 35, 42, {}};
        return true;
    case 23:
        row = {STATUS_KIND_RESULTCODE, true, 0, 0, 0, kResultCodeRows};
        return true;
    case 27: case 39: case 43:
        row = {STATUS_KIND_ERRNO, false, 5, 33, 4, {}};
        return true;
    case 40: case 41: case 42:
        row = {STATUS_KIND_NTSTATUS, true, 0, 0, 0, kNtStatusRows};
        return true;
    case 44:
        row = {STATUS_KIND_ERRNO, true, 0, 0, 0, kSocketErrnoRows};
        return true;
    case 47:
        row = {STATUS_KIND_KERBEROS, true, 0, 0, 0, kKerberosRows};
        return true;
    case 48: case 49: case 50:
        row = {STATUS_KIND_LDAP, true, 0, 0, 0, kLdapRows};
        return true;
    case 52:
        row = {STATUS_KIND_FIPS, false, 1, 46, 56, {}};
        return true;
    default:
        return false;
    }
}

}  // namespace

SysStatusMap::SysStatusMap(const VEXOException& error, const std::string& operation)
{
    classify(error.errorClass(), error.rc(), error.what(), operation);
}

void SysStatusMap::set(int errorClassIn, int codeIn, const std::string& reasonIn, int kindIn, int detailIn,
                       int categoryIn, const std::string& operationIn)
{
    errorClass = errorClassIn;
    code = codeIn;
    reason = reasonIn;
    kind = kindIn;
    detail = detailIn;
    category = categoryIn;
    operation = operationIn;
}

void SysStatusMap::classify(int errorClassIn, int codeIn, const std::string& reasonIn,
                            const std::string& operationIn)
{
    *this = SysStatusMap();
    errorClass = errorClassIn;
    code = codeIn == 0 ? -1 : codeIn;
    reason = reasonIn;
    operation = operationIn;
    ClassRow row{};
    if (!classRow(errorClass, row))
        return;
    kind = row.kind;
    if (!row.keepCode)
        code = row.code;
    if (row.table.empty()) {
        category = row.category;
        detail = row.detail;
        return;
    }
    category = 9;
    detail = 28;
    for (const CodeRow& entry : row.table) {
        if (entry.code == code) {
            category = entry.category;
            detail = entry.detail;
            break;
        }
    }
}

std::string SysStatusMap::text(int kindIn, int codeIn, bool withReason) const
{
    std::string result = withReason ? reason : std::string();
    switch (kindIn) {
    case STATUS_KIND_KERBEROS:
        if (static_cast<unsigned int>(codeIn) <= 7) {
            char* text = nullptr;
            // The library's table of password-change results needs no context.
            if (krb5_chpw_result_code_string(nullptr, codeIn, &text) == 0 && text != nullptr)
                result = text;
        } else {
            result = error_message(codeIn);
        }
        break;
    case STATUS_KIND_LDAP:
        result = ldap_err2string(codeIn);
        break;
    case STATUS_KIND_NTSTATUS:
        result = errorCodeText(static_cast<std::uint32_t>(codeIn));
        break;
    case STATUS_KIND_RESULTCODE:
        result = resultCodeText(codeIn);
        break;
    case STATUS_KIND_AZMAN:
        result = "AZMAN error";
        break;
    case STATUS_KIND_DNS:
        result = "DNS error";
        break;
    case STATUS_KIND_ERRNO:
        result = std::strerror(codeIn);
        break;
    case STATUS_KIND_FIPS:
        result = "FIPS error";
        break;
    case STATUS_KIND_EOL:
        result = "EOL";
        break;
    default:
        break;
    }
    if (!result.empty() && !operation.empty())
        result += " (" + operation + ")";
    return result;
}

std::uint32_t ExceptionToNtStatus(const VEXOException& error)
{
    const int errorClass = error.errorClass();
    if (errorClass == 40 || errorClass == 41 || errorClass == 42)
        return static_cast<std::uint32_t>(error.rc());
    return 0xC00000C4U;
}

}  // namespace vexo
