// What the user credential units share (internal to the Kerberos
// component): their log channel, the tick rate of Windows times, and
// holders of library results.
#pragma once

#include <cstdint>

#include "krb5/kerb_wrap.h"
#include "runtime/log.h"

namespace vexo::aduser {

// The channel of the user credential units, and its diagnostic form.
inline LoggerPtr logger() { return getLogger("base.aduser"); }
inline LoggerPtr diagLogger() { return getLogger("base.aduser", true); }

// Windows time values and intervals count 100 ns ticks.
inline constexpr int64_t TICKS_PER_SECOND = 10000000;

// A principal's text from krb5_unparse_name, released with it.
struct UnparsedName {
    krb5_context context;
    char* name = nullptr;
    ~UnparsedName()
    {
        if (name != nullptr)
            krb5_free_unparsed_name(context, name);
    }
    const char* str() const { return name != nullptr ? name : ""; }
};

}  // namespace vexo::aduser
