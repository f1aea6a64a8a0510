// The library's debug lines of our additions, written on the channel of the
// library's own debug text ("external.openldap") when the library's debug
// level shares a bit with the line's level. Internal to ldapext/.
#pragma once

namespace lx::detail {

// Levels of libldap (LDAP_OPT_DEBUG_LEVEL) lines.
inline constexpr int LDAP_DBG_TRACE = 1;
inline constexpr int LDAP_DBG_ARGS = 4;
inline constexpr int LDAP_DBG_CONFIG = 64;
inline constexpr int LDAP_DBG_ANY = -1;
// Levels of liblber (LBER_OPT_DEBUG_LEVEL) lines.
inline constexpr int LBER_DBG_TRACE = 2;
inline constexpr int LBER_DBG_SOCKBUF = 8;
inline constexpr int LBER_DBG_RETRY = 8192;

// True when a libldap (lber false) or liblber (lber true) line of level would
// be written; cheap enough for the read path.
bool debugEnabled(int level, bool lber);

// Writes one line; the caller has checked debugEnabled.
void debugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lx::detail

#define LX_DEBUG(level, lber, ...)                              \
    do {                                                        \
        if (::lx::detail::debugEnabled((level), (lber)))        \
            ::lx::detail::debugLine(__VA_ARGS__);               \
    } while (0)
