// Property strings, mechanism lists and the client's result texts.
#include "binding/ldapext/sasl/secprops.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <strings.h>

namespace lx::sasl {
namespace {

enum class Kind { Flag, Number, Level, Property };

struct Keyword {
    const char* text;
    Kind kind;
    std::uint32_t flag;
};

// Tried in this order.
constexpr Keyword kKeywords[] = {
    {"none", Kind::Flag, 0},
    {"nodict", Kind::Flag, SEC_NODICTIONARY},
    {"noplain", Kind::Flag, SEC_NOPLAINTEXT},
    {"noactive", Kind::Flag, SEC_NOACTIVE},
    {"passcred", Kind::Flag, SEC_PASS_CREDENTIALS},
    {"forwardsec", Kind::Flag, SEC_FORWARD_SECRECY},
    {"noanonymous", Kind::Flag, SEC_NOANONYMOUS},
    {"maxbufsize=", Kind::Number, 0},
    {"ssflevel=", Kind::Level, 0},
    {"GSSAPI_CRED_CACHE_NAME=", Kind::Property, 0},
    {"GSSAPI_KIV_TARGET_NAME=", Kind::Property, 0},
};

bool startsWithNoCase(const std::string& item, const std::string& prefix)
{
    return item.size() >= prefix.size() && strncasecmp(item.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

int levelFromText(const std::string& text)
{
    if (strcasecmp(text.c_str(), "disabled") == 0)
        return LEVEL_DISABLED;
    if (strcasecmp(text.c_str(), "required") == 0)
        return LEVEL_PRIVACY;
    if (strcasecmp(text.c_str(), "signonly") == 0)
        return LEVEL_INTEGRITY;
    return LEVEL_ALLOWED;
}

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kErrors[] = {
    {2, "needs user interaction"},
    {1, "another step is needed in authentication"},
    {0, "successful result"},
    {-1, "generic failure"},
    {-2, "no memory available"},
    {-3, "overflowed buffer"},
    {-4, "no mechanism available"},
    {-5, "bad protocol / cancel"},
    {-6, "can't request info until later in exchange"},
    {-7, "invalid parameter supplied"},
    {-8, "transient failure (e.g., weak key)"},
    {-9, "integrity check failed"},
    {-10, "server failed mutual authentication step"},
    {-11, "mechanism doesn't support requested feature"},
    {-12, "SASL library not initialized"},
    {-13, "authentication failure"},
    {-14, "authorization failure"},
    {-15, "mechanism too weak for this user"},
    {-16, "encryption needed to use mechanism"},
    {-17, "One time use of a plaintext password will enable requested mechanism for user"},
    {-18, "passphrase expired, has to be reset"},
    {-19, "account disabled"},
    {-20, "user not found"},
    {-21, "passphrase locked"},
    {-22, "requested change was not needed"},
    {-23, "version mismatch with plug-in"},
    {-24, "remote authentication server unavailable"},
    {-26, "user exists, but no verifier for user"},
    {-27, "passphrase is too weak for security policy"},
    {-28, "user supplied passwords are not permitted"},
    {-29, "authentication method is not supported by server."},
};

}  // namespace

const std::string* SecProps::property(const char* name) const
{
    for (const auto& [key, value] : properties) {
        if (strcasecmp(key.c_str(), name) == 0)
            return &value;
    }
    return nullptr;
}

int ldap_pvt_sasl_secprops(const char* text, SecProps* props)
{
    if (text == nullptr || props == nullptr)
        return -9;
    std::uint32_t flags = 0;
    bool sawFlag = false;
    std::uint32_t maxBuf = 0;
    bool sawMaxBuf = false;
    int level = LEVEL_ALLOWED;
    bool sawLevel = false;
    std::size_t stored = 0;

    std::istringstream items{std::string(text)};
    std::string item;
    while (std::getline(items, item, ',')) {
        bool matched = false;
        for (const Keyword& keyword : kKeywords) {
            if (!startsWithNoCase(item, keyword.text))
                continue;
            const std::string rest = item.substr(std::char_traits<char>::length(keyword.text));
            switch (keyword.kind) {
            case Kind::Flag:
                if (!rest.empty())
                    continue;
                flags = keyword.flag == 0 ? 0 : (flags | keyword.flag);
                sawFlag = true;
                break;
            case Kind::Number:
                if (!allDigits(rest))
                    continue;
                maxBuf = static_cast<std::uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
                sawMaxBuf = true;
                break;
            case Kind::Level:
                level = levelFromText(rest);
                sawLevel = true;
                break;
            case Kind::Property: {
                // Stored at once: the first property of a call starts the
                // list anew.
                if (stored == 0)
                    props->properties.clear();
                if (stored < MAX_PROPERTIES) {
                    std::string name(keyword.text);
                    name.pop_back();  // the "="
                    props->properties.emplace_back(name, rest);
                    ++stored;
                }
                break;
            }
            }
            matched = true;
            break;
        }
        if (!matched)
            return -12;
    }
    if (sawFlag)
        props->securityFlags = flags;
    if (sawLevel)
        props->ssfLevel = level;
    if (sawMaxBuf)
        props->maxBufSize = maxBuf;
    return 0;
}

bool listsGssapi(const char* mechanisms)
{
    if (mechanisms == nullptr)
        return false;
    constexpr std::size_t kMaxToken = 20;
    std::string token;
    for (const char* p = mechanisms;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c != '\0' && (std::isalnum(c) || c == '-' || c == '_')) {
            if (token.size() < kMaxToken)
                token.push_back(static_cast<char>(c));
            continue;
        }
        if (!token.empty() && strcasecmp(token.c_str(), "GSSAPI") == 0)
            return true;
        token.clear();
        if (c == '\0')
            return false;
    }
}

const char* sasl_errstring(int code, const char* /*languageIn*/, const char** language)
{
    if (language != nullptr)
        *language = "en-us";
    for (const ErrorText& entry : kErrors) {
        if (entry.code == code)
            return entry.text;
    }
    return "undefined error!";
}

std::string errdetail(int code, const std::string& errorText)
{
    char head[160];
    std::snprintf(head, sizeof(head), "SASL(%d): %s: ", code, sasl_errstring(code, nullptr, nullptr));
    return head + errorText;
}

}  // namespace lx::sasl
