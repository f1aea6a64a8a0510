// The SASL security properties of a handle and the property-string parser
// (the library's ldap_pvt_sasl_secprops with our added keywords), for the
// built-in GSSAPI-only SASL client.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lx::sasl {

// Result codes of the client (the Cyrus numbering the LDAP glue expects).
inline constexpr int SASL_CONTINUE = 1;
inline constexpr int SASL_OK = 0;
inline constexpr int SASL_FAIL = -1;
inline constexpr int SASL_NOMEM = -2;
inline constexpr int SASL_BUFOVER = -3;
inline constexpr int SASL_NOMECH = -4;
inline constexpr int SASL_BADPARAM = -7;
inline constexpr int SASL_NOTINIT = -12;
inline constexpr int SASL_TOOWEAK = -15;
inline constexpr int SASL_NOTSUPPORTED_LAYER = -29;

// Security flags.
inline constexpr std::uint32_t SEC_NOPLAINTEXT = 1;
inline constexpr std::uint32_t SEC_NOACTIVE = 2;
inline constexpr std::uint32_t SEC_NODICTIONARY = 4;
inline constexpr std::uint32_t SEC_FORWARD_SECRECY = 8;
inline constexpr std::uint32_t SEC_NOANONYMOUS = 16;
inline constexpr std::uint32_t SEC_PASS_CREDENTIALS = 32;

// Security-layer levels.
inline constexpr int LEVEL_DISABLED = 0;
inline constexpr int LEVEL_ALLOWED = 1;
inline constexpr int LEVEL_PRIVACY = 2;
inline constexpr int LEVEL_INTEGRITY = 3;

// Largest security-layer packet that three length bytes can announce.
inline constexpr std::uint32_t MAX_LAYER_BUFFER = 16777215;

inline constexpr const char* PROP_CRED_CACHE = "GSSAPI_CRED_CACHE_NAME";
inline constexpr const char* PROP_TARGET_NAME = "GSSAPI_KIV_TARGET_NAME";
inline constexpr std::size_t MAX_PROPERTIES = 4;

struct SecProps {
    int ssfLevel = LEVEL_ALLOWED;
    std::uint32_t maxBufSize = MAX_LAYER_BUFFER;
    std::uint32_t securityFlags = SEC_NOPLAINTEXT | SEC_NOANONYMOUS;
    // Name and value, at most MAX_PROPERTIES.
    std::vector<std::pair<std::string, std::string>> properties;

    // The value of a property (names compared case-insensitively), or null.
    const std::string* property(const char* name) const;
};

// Parses a comma-separated property string into props: 0; -9 for a null
// text; -12 for an item no keyword matches (the flags, level and buffer size
// of this call are then dropped, properties stored before it stay). A call
// that carries properties replaces the whole property list by its own.
int ldap_pvt_sasl_secprops(const char* text, SecProps* props);

// The first token of a mechanism list (letters, digits, "-" and "_"; longer
// tokens keep their first 20) that is "GSSAPI", case-insensitively.
bool listsGssapi(const char* mechanisms);

// The text of a result code ("undefined error!" for unknown ones); *language
// becomes "en-us" when language is given.
const char* sasl_errstring(int code, const char* languageIn, const char** language);
// "SASL(code): <text of code>: " followed by the connection's error text.
std::string errdetail(int code, const std::string& errorText);

}  // namespace lx::sasl
