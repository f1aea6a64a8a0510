// Writing the keys of a new password: the encryption types per SPN, how
// many key versions stay, and one entry at a time without duplicates.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "krb5/krb5_channels.h"
#include "krb5/krb5_defaults.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const int DEFAULT_KEEP = 3;
const int MAX_KEEP = 10;

// The entry's key and principal for one write; released (the key bytes
// wiped) however the write ends. The caller's entry record is reused.
struct EntryParts {
    krb5_context context;
    krb5_keytab_entry& entry;
    krb5_keyblock derived{};
    bool haveDerived = false;
    std::string copied;
    EntryParts(krb5_context ctx, krb5_keytab_entry& e) : context(ctx), entry(e) {}
    EntryParts(const EntryParts&) = delete;
    EntryParts& operator=(const EntryParts&) = delete;
    ~EntryParts()
    {
        if (entry.principal != nullptr) {
            krb5_free_principal(context, entry.principal);
            entry.principal = nullptr;
        }
        if (haveDerived) {
            krb5_free_keyblock_contents(context, &derived);
        }
        explicit_bzero(copied.data(), copied.size());
        entry.key = krb5_keyblock{};
    }
};

bool sameKey(const krb5_keyblock& a, const krb5_keyblock& b)
{
    return a.enctype == b.enctype && a.length == b.length &&
           (a.length == 0 || std::memcmp(a.contents, b.contents, a.length) == 0);
}

bool alreadyPresent(krb5_context context, KerberosKeytab& keytab, const krb5_keytab_entry& wanted)
{
    try {
        KerberosKeytabCursor cursor(context, keytab.handle());
        while (krb5_keytab_entry* entry = cursor.next()) {
            KeytabEntryRelease release{context, entry};
            if (entry->vno == wanted.vno && sameKey(entry->key, wanted.key) &&
                vx_krb5_principal_compare(context, entry->principal, wanted.principal)) {
                return true;
            }
        }
    } catch (const KerberosException&) {
        // An unreadable keytab holds no duplicate we could see.
    }
    return false;
}

}  // namespace

void GetAllKeytabEncTypes(std::vector<int>& encTypes)
{
    encTypes = {ENCTYPE_DES_CBC_CRC, ENCTYPE_DES_CBC_MD5, ENCTYPE_ARCFOUR_HMAC, ENCTYPE_AES128_CTS_HMAC_SHA1_96,
                ENCTYPE_AES256_CTS_HMAC_SHA1_96};
}

int numEntriesToKeep()
{
    const std::string value = Props().get(PN::AGENTRIX_KRB5_KEYTAB_ENTRIES, "");
    if (value.empty()) {
        return DEFAULT_KEEP;
    }
    const long number = std::strtol(value.c_str(), nullptr, 10);
    if (number < 1) {
        return DEFAULT_KEEP;
    }
    if (number > MAX_KEEP) {
        VEXO_LOG(keytabLogger(), Logger::WARN,
                 "%s of %d exceeded the maximum number of allowed keytab entries.  Using %d",
                 PN::AGENTRIX_KRB5_KEYTAB_ENTRIES.c_str(), number > 0x7fffffff ? 0x7fffffff : static_cast<int>(number),
                 MAX_KEEP);
        return MAX_KEEP;
    }
    return static_cast<int>(number);
}

void GetSpnEncTypes(Properties& properties, const std::string& account, const std::string& spn, bool desOnly,
                    std::vector<int>& encTypes)
{
    encTypes.clear();
    ValueList names;
    if (desOnly) {
        names = {"des-cbc-md5", "des-cbc-crc"};
    } else {
        const std::string bare = spn.substr(0, spn.find('@'));
        const std::string serviceClass = spn.substr(0, spn.find('/'));
        const std::string setting = "krb5.tkt.encryption.types";
        for (const std::string& key :
             {makePropertyKey(account, setting, bare), makePropertyKey(account, setting, serviceClass)}) {
            names = *properties.getValueList(key, "");
            if (!names.empty()) {
                break;
            }
        }
        if (names.empty()) {
            names = *properties.getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
        }
    }
    std::string joined;
    for (const auto& n : names) {
        joined += (joined.empty() ? "" : " ") + n;
    }
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "SPN=%s EncTypes=%s", spn.c_str(), joined.c_str());
    for (const auto& n : names) {
        int type = 0;
        if (EncStrToEncType(n, type) && FipsEncTypeAllowed(type) &&
            std::find(encTypes.begin(), encTypes.end(), type) == encTypes.end()) {
            encTypes.push_back(type);
        }
    }
}

bool writeKeytabEntry(krb5_context context, const std::string& principalName, int enctype,
                      krb5_keytab_entry& entry, KerberosKeytab& keytab, unsigned int kvno, const krb5_data* password,
                      const krb5_data* salt, const KeytabKeys* keys)
{
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "writeKeytabEntry %s enctype:%ld", principalName.c_str(),
             static_cast<long>(enctype));
    EntryParts parts(context, entry);
    entry.principal = nullptr;
    if (keys != nullptr) {
        const auto found = keys->find(enctype);
        if (found == keys->end()) {
            throw KerberosException(KRB5_PROG_ETYPE_NOSUPP, "Enctype " + std::to_string(enctype) + " not found in keytab",
                                    __FILE__, __LINE__);
        }
        parts.copied = found->second;
        entry.key.enctype = enctype;
        entry.key.length = static_cast<unsigned int>(parts.copied.size());
        entry.key.contents = reinterpret_cast<krb5_octet*>(parts.copied.data());
    } else {
        const krb5_data none{};
        const krb5_data* useSalt = salt != nullptr && salt->length != 0 ? salt : nullptr;
        krb5_error_code code =
            krb5_c_string_to_key(context, enctype, password != nullptr ? password : &none, useSalt, &parts.derived);
        if (code != 0) {
            throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "string to key"), __FILE__, __LINE__);
        }
        parts.haveDerived = true;
        entry.key = parts.derived;
    }
    entry.vno = kvno;
    krb5_error_code code = krb5_parse_name(context, principalName.c_str(), &entry.principal);
    if (code != 0) {
        entry.principal = nullptr;
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "parsing principal name"), __FILE__,
                                __LINE__);
    }
    if (alreadyPresent(context, keytab, entry)) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "skipping duplicate keytab entry %s enctype:%ld", principalName.c_str(),
                 static_cast<long>(enctype));
        return false;
    }
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "writing keytab entry %s enctype:%ld", principalName.c_str(),
             static_cast<long>(enctype));
    if (keytab.tempPath().empty()) {
        createTempFile(keytab);
    }
    entry.timestamp = 0;
    code = krb5_kt_add_entry(context, keytab.handle(), &entry);
    if (code != 0) {
        throw SystemException(__FILE__, __LINE__, "Cannot write ktab " + keytab.path(), static_cast<int>(code));
    }
    return true;
}

}  // namespace vexo
