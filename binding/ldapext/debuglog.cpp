// Debug lines of the library additions on "external.openldap".
#include "binding/ldapext/debuglog.h"
#include "binding/ldapext/ldapconf.h"

#include "runtime/log.h"

#include <lber.h>
#include <ldap.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lx::detail {

bool debugEnabled(int level, bool lber)
{
    int current = 0;
    if (lber)
        ber_get_option(nullptr, LBER_OPT_DEBUG_LEVEL, &current);
    else {
        initStockLibrary();
        ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &current);
    }
    return (current & level) != 0;
}

void debugLine(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The lines end with a line feed, as the library's own do; the record
    // adds its own end.
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n')
        text[--length] = '\0';
    const vexo::LoggerPtr logger = vexo::getLogger("external.openldap");
    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", text);
}

}  // namespace lx::detail
