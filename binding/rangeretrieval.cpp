// Ranged retrieval: all values of one attribute of one object, read range
// by range ("member;range=1500-*") until the server marks the last range.
#include "binding/ldapbind.h"
#include "binding/ldaputil.h"
#include "binding/ldapext/ldapext.h"

#include "runtime/log.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "binding/bind_logging.h"

#include <lber.h>
#include <ldap.h>
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The decimal number at text, saturated at INT_MAX.
int decimalAt(const char* text)
{
    // value is at most INT_MAX before each step, so value * 10 plus a digit fits in long long and
    // the test below sees the true number. Reading stops at the first non-digit: "1499;x" gives
    // 1499, and a text with no leading digit gives 0.
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

// One "range=LOW-HIGH" option of length length at option.
bool readRange(const char* option, std::size_t length, int& low, int& high)
{
    // low and high are written after the whole form has been checked, so a false return leaves the
    // caller's values as they were.
    if (length < 6 || strncasecmp(option, "range=", 6) != 0)
        return false;
    // Index 6 is the first character after "range=". For "range=0-1499" the digit scan ends at 7
    // on the '-', after becomes 8, and the result is low 0 and high 1499.
    std::size_t i = 6;
    const std::size_t digits = i;
    while (i < length && std::isdigit(static_cast<unsigned char>(option[i])))
        ++i;
    // At least one digit must stand before the '-', so "range=-5" is refused.
    if (i == digits || i >= length || option[i] != '-')
        return false;
    const std::size_t after = i + 1;
    if (after >= length || (option[after] != '*' && !std::isdigit(static_cast<unsigned char>(option[after]))))
        return false;
    low = decimalAt(option + digits);
    // A '*' means the last range and is reported as high -1, the value that ends the loop in
    // getAttributeValues.
    high = option[after] == '*' ? -1 : decimalAt(option + after);
    return true;
}

// Deleter for the unique_ptr in getAttributeValues; it frees the array and the values in it
// together.
struct ValuesFree {
    void operator()(struct berval** values) const { ldap_value_free_len(values); }
};

}  // namespace

// Tells whether returned is name itself or name with options, ignoring case, and which part of the
// values it carries. False means another attribute, and then low and high are left alone.
bool parseRangeOption(const char* name, const char* returned, int& low, int& high)
{
    // A name returned without options carries the complete value set, which is reported as 0 to
    // -1.
    if (strcasecmp(name, returned) == 0) {
        low = 0;
        high = -1;
        return true;
    }
    const std::size_t nameLength = std::strlen(name);
    const std::size_t returnedLength = std::strlen(returned);
    // The ';' must follow directly after the name. Without that test "memberOf" would pass as
    // "member", since the first six characters agree.
    if (returnedLength <= nameLength || returned[nameLength] != ';' || strncasecmp(name, returned, nameLength) != 0)
        return false;
    low = 0;
    high = -1;
    // For name "member" and returned "member;range=0-1499" this is index 7, the start of
    // "range=0-1499".
    const char* option = returned + nameLength + 1;
    while (*option != '\0') {
        const char* end = std::strchr(option, ';');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - option) : std::strlen(option);
        // Options of another kind are stepped over. If none is a range, as in "member;binary", the
        // attribute still matches and counts as complete.
        if (readRange(option, length, low, high))
            return true;
        if (end == nullptr)
            break;
        option = end + 1;
    }
    low = 0;
    high = -1;
    return true;
}

// Walks the attributes of entry and returns the first non-empty value array that belongs to name,
// with its range in low and high. The caller owns the array and frees it with ldap_value_free_len.
// On a null return low and high are unchanged.
struct berval** findRangedValues(LDAPBinding& binding, LDAPMessage* entry, const char* name, int& low, int& high)
{
    vexo::Lock lock(binding.mutex());
    LDAP* ld = binding.handle();
    BerElement* ber = nullptr;
    bool lastMatched = false;
    bool sawAny = false;
    struct berval** found = nullptr;
    for (char* attr = ldap_first_attribute(ld, entry, &ber); attr != nullptr;
         attr = ldap_next_attribute(ld, entry, ber)) {
        sawAny = true;
        int attrLow = 0;
        int attrHigh = -1;
        lastMatched = parseRangeOption(name, attr, attrLow, attrHigh);
        if (lastMatched) {
            // The lookup uses the name as returned, range option included, because the entry holds
            // the values under that name.
            struct berval** values = ldap_get_values_len(ld, entry, attr);
            if (values != nullptr && values[0] != nullptr) {
                found = values;
                low = attrLow;
                high = attrHigh;
                // The break skips the release at the end of the loop body, so the name is freed
                // here.
                ldap_memfree(attr);
                break;
            }
            if (values != nullptr)
                ldap_value_free_len(values);
        }
        ldap_memfree(attr);
    }
    // The 0 frees the BerElement but not the buffer it points into, which is part of the result
    // message and goes with it.
    if (ber != nullptr)
        ber_free(ber, 0);
    // Null is not an error here: an entry without any attributes has no values for name, and
    // getAttributeValues then stops reading.
    if (found != nullptr || !sawAny || lastMatched)
        return found;
    char message[512];
    std::snprintf(message, sizeof(message), "Invalid object attribute %s", name);
    throw vexo::BadDataException(__FILE__, __LINE__, message, 0);
}

// Builds the name that asks for one range; high -1 becomes '*', meaning as far as the server will
// go. "member" with 1500 and -1 gives "member;range=1500-*".
std::string rangedAttributeName(const std::string& name, unsigned int low, int high)
{
    char lowText[10];
    char highText[10];
    std::snprintf(lowText, sizeof(lowText), "%u", low);
    if (high == -1)
        std::snprintf(highText, sizeof(highText), "*");
    else
        std::snprintf(highText, sizeof(highText), "%d", high);
    return name + ";range=" + lowText + "-" + highText;
}

// Sends one base search per range and adds the values as they arrive, so an exception in a later
// round comes after earlier ranges have already been added to object. The binding's lock is held
// over all rounds.
void LDAPBinding::getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN)
{
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::Lock lock(m_mutex);
    vexo::checkNullObject(object);
    vexo::ADAttribute& attribute = object[name];
    LDAP* ld = m_ld;
    if (logger && logger->isLevelEnabled(vexo::Logger::DEBUG)) {
        const std::string host = vexo::bind::hostName(ld);
        VEXO_LOG(logger, vexo::Logger::DEBUG, "%s: getattribute name=%s", host.c_str(), name.c_str());
    }
    // The first request uses the plain name. A server that can send everything at once answers
    // without a range and the loop ends after one round.
    std::string requested = name;
    bool first = true;
    int previousHigh = -1;
    for (;;) {
        if (logger && logger->isLevelEnabled(vexo::Logger::TRACE)) {
            const std::string extended = object.extendedDN();
            VEXO_LOG(logger, vexo::Logger::TRACE, "ldap::search ranged base=%s", extended.c_str());
        }
        // The search base is built from the GUID, so it stays the same if the object is renamed
        // between two rounds. The DN is read only for the error text.
        const std::string base = vexo::guidToExtendedDN(object.getGuid().bytes());
        const char* attrs[] = {requested.c_str(), nullptr};
        struct timeval timeout = m_timeout;
        LDAPMessage* result = nullptr;
        // A missing handle is reported as LDAP_SERVER_DOWN, so it takes the same error path as a
        // failed search and ld is not null in the calls below.
        const int rc = ld == nullptr ? LDAP_SERVER_DOWN
                                     : lx::searchExtS(ld, base.c_str(), LDAP_SCOPE_BASE, "(objectclass=*)",
                                                         const_cast<char**>(attrs), 0, nullptr, nullptr, &timeout,
                                                         0, &result);
        // Set up before rc is tested, because a failed search can also leave a message to free.
        // Each round has its own result and guard.
        vexo::bind::MessageGuard guard(result);
        if (rc != LDAP_SUCCESS) {
            const std::string dn = static_cast<std::string>(object["_dn"]);
            char message[512];
            std::snprintf(message, sizeof(message), "getAttributeValues search for '%s'(dn:%s) failed (reason:%s)",
                          base.c_str(), dn.c_str(), ldap_err2string(rc));
            throw LDAPException(__FILE__, __LINE__, message, rc);
        }
        LDAPMessage* entry = ldap_first_entry(ld, result);
        // A successful search without an entry ends the reading quietly, with whatever earlier
        // rounds have added.
        if (entry == nullptr)
            break;
        int low = 0;
        int high = -1;
        std::unique_ptr<struct berval*, ValuesFree> values(findRangedValues(*this, entry, name.c_str(), low, high));
        if (!values)
            break;
        // A server that does not move on would be asked for ever.
        if (!first && high != -1 && high <= previousHigh) {
            // Raised before this round's values are added. If the previous range ended at 1499 and
            // the server answers 0-1499 again, 1499 <= 1499 stops the loop without adding the same
            // values twice.
            char message[512];
            std::snprintf(message, sizeof(message), "Ranged retrieval of %s made no progress (range %d-%d)",
                          name.c_str(), low, high);
            throw vexo::BadDataException(__FILE__, __LINE__, message, 0);
        }
        for (std::size_t i = 0; values.get()[i] != nullptr; ++i) {
            const struct berval* bv = values.get()[i];
            // The length comes from bv_len, so binary values with zero bytes in them are kept
            // whole.
            std::string value(bv->bv_val != nullptr ? bv->bv_val : "", bv->bv_len);
            // A value that starts with '<' and has a ';' is taken for an extended DN, such as
            // "<GUID=...>;CN=x", and reduced to its plain form unless the caller wants it as sent.
            if (!keepExtendedDN && !value.empty() && value[0] == '<' && value.find(';') != std::string::npos)
                value = vexo::stripExtendedDN(value);
            attribute.add(value, false, false);
        }
        if (high == -1)
            break;
        // Built from name, not from the previous request, so range options do not pile up. After
        // "member;range=0-1499" high is 1499, and the next request is "member;range=1500-*".
        requested = rangedAttributeName(name, static_cast<unsigned int>(high) + 1, -1);
        previousHigh = high;
        first = false;
    }
}
