// Writing the keys of a new password under every name by which services
// are asked for the account: its SPNs and the account name itself.
#include <algorithm>
#include <cstring>
#include <list>

#include "krb5/krb5_channels.h"
#include "krb5/krb5_defaults.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/w2s.h"

namespace vexo {

namespace {

// Exempts the NT hash of the machine password from the FIPS algorithm check.
const int MD4_USAGE_EXEMPT = 101;

Md4HashFunction& md4Function()
{
    static Md4HashFunction fn = nullptr;
    return fn;
}

std::string realmOf(krb5_const_principal principal)
{
    return std::string(principal->realm.data, principal->realm.length);
}

bool isMachineAccount(const std::string& computerName)
{
    return !computerName.empty() && toLower(computerName) == toLower(machineAccountName());
}

// The salt when the KDC named none: for the machine account the directory's
// rule for computer accounts (the host principal's salt); for any other
// account its own default salt.
void defaultSalt(krb5_context context, krb5_const_principal principal, const std::string& computerName,
                 KerberosData& salt)
{
    krb5_error_code code = 0;
    salt.clear();
    if (isMachineAccount(computerName)) {
        const std::string host = "host/" + prew2kHostName() + "." + toLower(realmOf(principal));
        PrincipalHolder hostPrincipal{context};
        code = krb5_parse_name(context, host.c_str(), &hostPrincipal.principal);
        if (code != 0) {
            hostPrincipal.principal = nullptr;
            throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "parse name"), __FILE__, __LINE__);
        }
        code = krb5_principal2salt(context, hostPrincipal.principal, &salt.data);
    } else {
        code = krb5_principal2salt(context, principal, &salt.data);
    }
    if (code != 0) {
        salt.data = krb5_data{};
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "principal to salt"), __FILE__, __LINE__);
    }
}

void appendTypeOnce(std::vector<int>& list, int type)
{
    if (std::find(list.begin(), list.end(), type) == list.end()) {
        list.push_back(type);
    }
}

// Types the library cannot derive keys for (single DES on current MIT
// builds) are passed over rather than failing the whole write.
bool derivable(int type)
{
    if (krb5_c_valid_enctype(type)) {
        return true;
    }
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "Skipping enctype %d: not supported by the Kerberos library", type);
    return false;
}

// The types the account name gets: the given ones, else those of every
// SPN together, else those of no SPN.
std::vector<int> accountTypes(Properties& properties, const std::string& account, const std::vector<std::string>& spns,
                              const std::vector<int>& encTypes, bool desOnly)
{
    if (!encTypes.empty()) {
        return encTypes;
    }
    std::vector<int> all;
    std::vector<int> one;
    for (const std::string& spn : spns) {
        GetSpnEncTypes(properties, account, spn, desOnly, one);
        for (const int type : one) {
            appendTypeOnce(all, type);
        }
    }
    if (all.empty()) {
        GetSpnEncTypes(properties, account, "", desOnly, all);
    }
    return all;
}

}  // namespace

Md4HashFunction setMd4HashFunction(Md4HashFunction fn)
{
    Md4HashFunction previous = md4Function();
    md4Function() = fn;
    return previous;
}

bool writeMachineMd4Entry(krb5_context context, const std::string& computerName, krb5_keytab_entry& entry,
                          KerberosKeytab& keytab, unsigned int kvno, const krb5_data& password)
{
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "Checking if we need to generate MD4Hash for machine even in fips mode.");
    const auto names = Props().getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
    for (const std::string& name : *names) {
        int type = 0;
        if (!EncStrToEncType(name, type) || type != ENCTYPE_ARCFOUR_HMAC) {
            continue;
        }
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "Saves MD4Hash for machine which is required by netlogon.");
        const Md4HashFunction md4 = md4Function();
        if (md4 == nullptr) {
            throw KerberosException(KRB5_PROG_SUMTYPE_NOSUPP, "NTLM password hash failed", __FILE__, __LINE__);
        }
        const Shredder text(password.data, password.length);
        const UString units = A2UString(text.c_str(), 0);
        // Two bytes per unit, the low byte first, whatever the host order.
        std::string bytes(units.size() * 2, '\0');
        for (size_t i = 0; i < units.size(); ++i) {
            bytes[2 * i] = static_cast<char>(units[i] & 0xff);
            bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
        }
        const Shredder utf16(std::move(bytes));
        KeytabKeys keys;
        keys[ENCTYPE_ARCFOUR_HMAC] = md4(utf16.data(), utf16.size(), MD4_USAGE_EXEMPT);
        bool written = false;
        try {
            written = writeKeytabEntry(context, computerName, ENCTYPE_ARCFOUR_HMAC, entry, keytab, kvno, nullptr,
                                       nullptr, &keys);
        } catch (...) {
            explicit_bzero(keys[ENCTYPE_ARCFOUR_HMAC].data(), keys[ENCTYPE_ARCFOUR_HMAC].size());
            throw;
        }
        explicit_bzero(keys[ENCTYPE_ARCFOUR_HMAC].data(), keys[ENCTYPE_ARCFOUR_HMAC].size());
        return written;
    }
    return false;
}

int krb5KeytabAddSpns(krb5_context context, const std::string& keytabFile, const std::string& account,
                      unsigned int kvno, const std::string& computerName, const std::vector<std::string>& spnList,
                      const std::vector<int>& encTypes, bool desOnly, const krb5_data* password, const krb5_data* salt,
                      unsigned int keep)
{
    Properties& properties = Props(false, true);
    if (spnList.empty()) {
        VEXO_LOG(keytabLogger(), Logger::WARN, "krb5KeytabAddSpns: spnList is empty");
    }
    if (computerName.empty()) {
        VEXO_LOG(keytabLogger(), Logger::WARN, "krb5KeytabAddSpns: computerName is empty");
    }
    std::vector<std::string> names = spnList;
    if (!computerName.empty()) {
        names.push_back(computerName);
    }
    // A keytab stripped of the account's keys must not be committed as a
    // success: refuse before anything changes.
    const std::vector<int> forAccount = accountTypes(properties, account, spnList, encTypes, desOnly);
    if (std::none_of(forAccount.begin(), forAccount.end(), [](int t) { return krb5_c_valid_enctype(t) != 0; })) {
        const std::string who = computerName.empty() ? account : computerName;
        throw KerberosException(KRB5_BAD_ENCTYPE,
                                "No encryption type for " + who + " is supported by the Kerberos library", __FILE__,
                                __LINE__);
    }

    KerberosKeytab keytab(context, GetKeytabPath(keytabFile));
    krb5_keytab_entry entry{};
    KeytabKeys latest;
    const KeytabKeys* keys = nullptr;
    if (password == nullptr) {
        GetLatestKeytabKeys(context, keytabFile, latest);
        keys = &latest;
    }
    struct WipeKeys {
        KeytabKeys& keys;
        ~WipeKeys()
        {
            for (auto& [type, bytes] : keys) {
                explicit_bzero(bytes.data(), bytes.size());
            }
        }
    } wipe{latest};

    if (kvno == 1) {
        VEXO_LOG(keytabLogger(), Logger::INFO, "Key Version is one, so only keeping latest keys in keytab");
        cleanKrb5Keytab(context, names, 0, keytab);
    }
    int written = 0;
    std::vector<int> allTypes;
    std::vector<int> spnTypes;
    for (const std::string& spn : spnList) {
        if (!encTypes.empty()) {
            spnTypes = encTypes;
        } else {
            GetSpnEncTypes(properties, account, spn, desOnly, spnTypes);
        }
        for (const int type : spnTypes) {
            appendTypeOnce(allTypes, type);
            if (derivable(type) &&
                writeKeytabEntry(context, spn, type, entry, keytab, kvno, password, salt, keys)) {
                ++written;
            }
        }
    }
    if (!computerName.empty()) {
        if (allTypes.empty()) {
            if (!encTypes.empty()) {
                allTypes = encTypes;
            } else {
                GetSpnEncTypes(properties, account, "", desOnly, allTypes);
            }
        }
        for (const int type : allTypes) {
            if (derivable(type) &&
                writeKeytabEntry(context, computerName, type, entry, keytab, kvno, password, salt, keys)) {
                ++written;
            }
        }
    }
    if (password != nullptr && FipsModeEnabled() && isMachineAccount(computerName)) {
        if (writeMachineMd4Entry(context, computerName, entry, keytab, kvno, *password)) {
            ++written;
        }
    }
    keytab.commit();
    if (kvno != 1) {
        cleanKrb5Keytab(context, names, keep, keytab);
    }
    return written;
}

void writeKrb5Keytab(krb5_context context, const krb5_data* password, krb5_principal principal,
                     const std::vector<std::string>& spnList, const std::string& computerName, unsigned int keyVersion,
                     const std::vector<int>& encTypes, bool desOnly, const std::string& keytabFile,
                     const std::string& account, unsigned int keytabEntries)
{
    const std::list<std::string> spns(spnList.begin(), spnList.end());
    VEXO_LOG(keytabLogger(), Logger::DEBUG,
             "writeKrb5Keytab: realm=%s, spnList=%s, computerName=%s, keyVersion=%u, desOnly=%s, keytabFile=%s, "
             "account=%s, keyTabEntries=%d",
             realmOf(principal).c_str(), joinComma(spns).c_str(), computerName.c_str(), keyVersion,
             desOnly ? "True" : "False", keytabFile.c_str(), account.c_str(), static_cast<int>(keytabEntries));
    KerberosData salt;
    (void)GetSaltFromKDC(context, principal, salt);
    if (salt.data.data == nullptr || salt.data.length == 0) {
        defaultSalt(context, principal, computerName, salt);
        const std::string text = salt.data.length > 0 ? std::string(salt.data.data, salt.data.length) : "(null)";
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "writeKrb5Keytab: Generating Default DES Salt: %s", text.c_str());
    } else {
        const std::string text(salt.data.data, salt.data.length);
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "writeKrb5Keytab: Using KDC returned Salt: %s", text.c_str());
    }
    if (keytabEntries == 0) {
        keytabEntries = static_cast<unsigned int>(numEntriesToKeep());
    }
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "Number of old kvnos to keep: %d", static_cast<int>(keytabEntries));
    (void)krb5KeytabAddSpns(context, keytabFile, account, keyVersion, computerName, spnList, encTypes, desOnly,
                            password, &salt.data, keytabEntries);
}

}  // namespace vexo
