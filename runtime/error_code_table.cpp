// errorCodeText: Win32 errors, then HRESULTs, then NTSTATUS codes, searched in
// that order so a code present in two groups resolves to the earlier one.
#include "runtime/error_util.h"

namespace vexo {

namespace {

#include "runtime/error_code_table.inc"

}  // namespace

std::span<const ErrorCodeRow> errorCodeRows(ErrorCodeGroup group) noexcept {
    switch (group) {
        case ErrorCodeGroup::Win32:
            return kWin32Rows;
        case ErrorCodeGroup::HResult:
            return kHResultRows;
        case ErrorCodeGroup::NtStatus:
            return kNtStatusRows;
    }
    return {};
}

const char* errorCodeText(std::uint32_t code) noexcept {
    for (ErrorCodeGroup group : {ErrorCodeGroup::Win32, ErrorCodeGroup::HResult, ErrorCodeGroup::NtStatus}) {
        for (const ErrorCodeRow& row : errorCodeRows(group)) {
            if (row.code == code) return row.text;
        }
    }
    return "Unknown error";
}

}  // namespace vexo
