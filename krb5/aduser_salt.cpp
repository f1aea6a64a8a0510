// The salt of a user's password key: asked of the KDC, or calculated from
// the account's directory object by the agent.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "krb5/aduser.h"
#include "krb5/aduser_internal.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

std::atomic<SaltByNameCalculation>& saltCalculation()
{
    static std::atomic<SaltByNameCalculation> calculation{nullptr};
    return calculation;
}

using aduser::UnparsedName;

std::string calculatedSalt(const std::string& name)
{
    const SaltByNameCalculation calculation = saltCalculation().load();
    return calculation != nullptr ? calculation(name) : std::string();
}

// The salt fills an empty buffer with a zero-terminated copy.
void fill(KerberosData& salt, const std::string& text)
{
    salt.clear();
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    salt.data.data = copy;
    salt.data.length = static_cast<unsigned int>(text.size());
}

// The KDC's salt into the buffer; a failed request leaves the buffer as it
// was (a salt it holds stays).
bool saltFromKdc(krb5_context context, krb5_principal principal, KerberosData& salt)
{
    KerberosData answer;
    answer.secret = true;
    if (GetSaltFromKDC(context, principal, answer) != 0)
        return false;
    if (answer.data.length == 0)
        salt.clear();
    else
        fill(salt, std::string(answer.data.data, answer.data.length));
    return true;
}

}  // namespace

SaltByNameCalculation setSaltByNameCalculation(SaltByNameCalculation calculation)
{
    return saltCalculation().exchange(calculation);
}


bool getSalt(krb5_context context, krb5_principal principal, KerberosData& salt)
{
    const bool force = Props().getBool(PN::AGENTRIX_FORCE_SALT_LOOKUP, true);
    // The name serves the log lines and the calculation by name only: a
    // principal that cannot be written out is still asked of the KDC, but
    // not calculated.
    UnparsedName name{context};
    if (krb5_unparse_name(context, principal, &name.name) != 0)
        name.name = nullptr;
    const bool named = name.name != nullptr;
    const char* shown = named ? name.name : "<unparsable>";

    bool calculate = false;
    if (force) {
        if (!saltFromKdc(context, principal, salt)) {
            VEXO_LOG(aduser::logger(), Logger::DEBUG, "Cannot get salt from KDC for %s. Calculating it...", shown);
            calculate = salt.data.length == 0;
        } else if (salt.data.length == 0) {
            VEXO_LOG(aduser::logger(), Logger::DEBUG, "User %s salt is empty, this is possible for a MIT KDC map user.",
                     shown);
        }
    } else if (salt.data.length == 0) {
        calculate = true;
        // Nothing to calculate by: the KDC's answer is all there is.
        if (!named)
            (void)saltFromKdc(context, principal, salt);
    }
    if (!calculate || !named)
        return force;

    try {
        const std::string calculated = calculatedSalt(name.str());
        if (!calculated.empty())
            fill(salt, calculated);
    } catch (const VEXOException&) {
        if (force) {
            VEXO_LOG(aduser::logger(), Logger::DEBUG, "Cannot calculate salt for %s", shown);
        } else {
            VEXO_LOG(aduser::logger(), Logger::DEBUG, "Cannot calculate salt for %s - asking the KDC...", shown);
            (void)saltFromKdc(context, principal, salt);
        }
    }
    return force;
}

}  // namespace vexo
