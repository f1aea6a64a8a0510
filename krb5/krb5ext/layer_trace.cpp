#include "krb5/krb5ext/layer_trace.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace vexo::krb5ext {

namespace {

void vtrace(krb5_context context, const ContextRecord& record, const char* format, va_list args)
{
    if (record.trace == nullptr) {
        return;
    }
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    timeval now{};
    ::gettimeofday(&now, nullptr);
    char line[600];
    std::snprintf(line, sizeof(line), "[%d] %u.%d: %s\n", static_cast<int>(::getpid()),
                  static_cast<unsigned>(now.tv_sec), static_cast<int>(now.tv_usec), text);
    krb5_trace_info info{};
    info.message = line;
    record.trace(context, &info, record.traceData);
}

}  // namespace

void layerTrace(krb5_context context, const ContextRecord& record, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vtrace(context, record, format, args);
    va_end(args);
}

void contextTrace(krb5_context context, const char* format, ...)
{
    const ContextRecord* record = find(context);
    if (record == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    vtrace(context, *record, format, args);
    va_end(args);
}

std::string principalText(krb5_context context, krb5_const_principal principal)
{
    char* name = nullptr;
    if (principal == nullptr || krb5_unparse_name(context, principal, &name) != 0) {
        return "?";
    }
    std::string out = name;
    krb5_free_unparsed_name(context, name);
    return out;
}

std::string libraryErrorText(krb5_context context, krb5_error_code code)
{
    const char* message = krb5_get_error_message(context, code);
    std::string out = message;
    krb5_free_error_message(context, message);
    return out;
}

}  // namespace vexo::krb5ext
