// Users' long-term keys kept in process memory, so that a TGT can be had
// again without the password (channel "base.adagent.user"). Each key is a
// record (magic, enctype, length, 0, key bytes) encrypted under a random
// key of this process; the table's keys are the principal text and the
// enctype scrambled with the agent's random pad. Nothing is written to
// disk; every plaintext copy is zero-filled before it is released.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "agent/user_kerberos_name.h"
#include "agent/user_salt.h"
#include "adobject/entry_value.h"
#include "crypto/kcrypt.h"
#include "crypto/secret_store.h"
#include "krb5/aduser.h"
#include "krb5/krb5conf.h"
#include "runtime/feature.h"
#include "runtime/fips.h"
#include "runtime/mlock_alloc.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

using vexo::userauth::logger;
using vexo::userauth::MAX_ENCTYPES;
using vexo::userauth::YEAR;

namespace {

const int RC4_HMAC = 23;
const size_t RECORD_HEADER = 16;

// The cipher of every saved record: a random AES-256 key of this process,
// made on first use under a table's mutex and kept until exit.
std::unique_ptr<vexo::KCrypt>& secretCipherSlot()
{
    static std::unique_ptr<vexo::KCrypt> cipher;
    return cipher;
}

vexo::KCrypt& secretCipher()
{
    std::unique_ptr<vexo::KCrypt>& slot = secretCipherSlot();
    if (!slot)
        slot = std::make_unique<vexo::KCrypt>("aes256-cts", "", 7);
    return *slot;
}

// The key's record in the layout the table keeps (host byte order).
vexo::SecretString makeRecord(const krb5_keyblock& key)
{
    vexo::SecretString record(RECORD_HEADER + key.length, '\0');
    const int32_t magic = key.magic;
    const int32_t enctype = key.enctype;
    const uint32_t length = key.length;
    std::memcpy(&record[0], &magic, 4);
    std::memcpy(&record[4], &enctype, 4);
    std::memcpy(&record[8], &length, 4);
    if (key.length != 0)
        std::memcpy(&record[RECORD_HEADER], key.contents, key.length);
    return record;
}

}  // namespace

std::string ADAgent::userAuthEntryKey(const std::string& name, int enctype) const
{
    std::string key = name + std::to_string(enctype);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(key[i] ^ userAuthKey[i % userAuthKey.size()]);
    return key;
}

bool ADAgent::saveUserAuthInfoRequired()
{
    const std::string value = vexo::toLower(vexo::Props().get("krb5.cache.infinite.renewal", ""));
    const bool infinite = value == "true" || value == "yes" || value == "1";
    const bool feature = vexo::msPamPrivEscalationFeatureEnabled();
    const bool required = infinite || feature;
    VEXO_LOG(logger(), vexo::Logger::TRACE,
             "Save auth info: %d (Infinite Renewal Enabled:%d; MS Pam Priv Escalation Feature Enabled: %d)",
             required ? 1 : 0, infinite ? 1 : 0, feature ? 1 : 0);
    return required;
}

void ADAgent::saveUserAuthInfo(const std::string& name, int enctype, const std::string& password,
                               const std::string& salt, bool force)
{
    if (!force && !saveUserAuthInfoRequired())
        return;
    try {
        const vexo::userauth::ContextHolder context(krbContext.clone());
        vexo::userauth::Principal principal(context.get());
        principal.parse(name, "krb5_parse_name");

        vexo::KerberosData saltData;
        saltData.secret = true;
        if (!salt.empty()) {
            saltData.data.data = static_cast<char*>(std::malloc(salt.size()));
            if (saltData.data.data == nullptr)
                throw vexo::AllocationFailedException(__FILE__, __LINE__, "malloc(salt)", 12);
            std::memcpy(saltData.data.data, salt.data(), salt.size());
            saltData.data.length = static_cast<unsigned int>(salt.size());
        } else if (enctype != RC4_HMAC) {
            vexo::getSalt(context.get(), principal.get(), saltData);
        }
        if (enctype != RC4_HMAC && saltData.data.length == 0) {
            VEXO_LOG(logger(), vexo::Logger::WARN, "%s", "Unable to save user auth data due to lack of salt");
            return;
        }
        const vexo::KerberosKeyblock key(context.get(), enctype, password,
                                         saltData.data.length != 0 ? &saltData.data : nullptr);
        vexo::SecretString record = makeRecord(key.key);
        {
            vexo::Lock lock(userAuthInfoMutex);
            vexo::SecretStore secret(record.data(), record.size());
            secret.encrypt(secretCipher());
            userAuthInfo[userAuthEntryKey(name, enctype)] = secret;
        }
        vexo::wipeSecret(record);
    } catch (const vexo::FipsNonCompliantException& error) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "user auth data not saved: %s", error.what());
    }
}

void ADAgent::saveUserAuthInfoDisconnected(vexo::ADObject user, const std::string& password)
{
    const std::string name = vexo::getKerberosName("", user);
    std::string salt = vexo::entryValue(user, "_userSalt");
    if (salt.empty())
        salt = vexo::calculateSalt(user);
    const vexo::Shredder saltCopy(std::move(salt));
    int32_t types[MAX_ENCTYPES + 1] = {};
    const int count = vexo::readKrb5EncListFromConf(types, MAX_ENCTYPES, true);
    for (int i = 0; i < count; ++i) {
        bool exists = false;
        {
            vexo::Lock lock(userAuthInfoMutex);
            exists = userAuthInfo.count(userAuthEntryKey(name, types[i])) != 0;
        }
        if (exists) {
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "User authinfo enctype %d exist - not overwriting.", types[i]);
            continue;
        }
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "Add user %s auth token(%d) to store.", name.c_str(), types[i]);
        saveUserAuthInfo(name, types[i], password, saltCopy.str(), true);
    }
}

void ADAgent::getUserAuthInfo(const std::string& name, int enctype, krb5_keyblock& key)
{
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Get user authinfo %s (%d)", name.c_str(), enctype);
    key.length = 0;
    vexo::Lock lock(userAuthInfoMutex);
    const auto found = userAuthInfo.find(userAuthEntryKey(name, enctype));
    if (found == userAuthInfo.end())
        return;
    vexo::SecretAccess copy(found->second);
    if (copy.encrypted())
        copy.decrypt(secretCipher());
    const vexo::SecretString& record = copy.bytes();
    if (record.size() < RECORD_HEADER)
        return;
    int32_t magic = 0;
    int32_t type = 0;
    uint32_t length = 0;
    std::memcpy(&magic, &record[0], 4);
    std::memcpy(&type, &record[4], 4);
    std::memcpy(&length, &record[8], 4);
    if (length > record.size() - RECORD_HEADER)
        return;
    auto* contents = static_cast<krb5_octet*>(std::malloc(length == 0 ? 1 : length));
    if (contents == nullptr)
        throw vexo::AllocationFailedException(__FILE__, __LINE__, std::string("malloc(skey): ") + std::strerror(errno),
                                              12);
    std::memcpy(contents, &record[RECORD_HEADER], length);
    key.magic = magic;
    key.enctype = type;
    key.length = length;
    key.contents = contents;
}

void ADAgent::clearUserAuthInfo(const std::string& name, int enctype)
{
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "clear user authinfo %s (%d)", name.c_str(), enctype);
    vexo::Lock lock(userAuthInfoMutex);
    userAuthInfo.erase(userAuthEntryKey(name, enctype));
}

void ADAgent::clearAllUserAuthInfo(const std::string& name)
{
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "clear all user authinfo %s", name.c_str());
    int32_t types[MAX_ENCTYPES + 1] = {};
    const int count = vexo::readKrb5EncListFromConf(types, MAX_ENCTYPES, false);
    vexo::Lock lock(userAuthInfoMutex);
    for (int i = 0; i < count; ++i)
        userAuthInfo.erase(userAuthEntryKey(name, types[i]));
}

int ADAgent::getKrb5CredsWithUserAuthInfo(krb5_context context, const std::string& name, krb5_creds* creds)
{
    std::string account;
    std::string realm;
    splitUpn(name, account, realm, false);
    int32_t types[MAX_ENCTYPES + 1] = {};
    const int count = vexo::getKrb5EncList(types, MAX_ENCTYPES, realm);
    int result = KRB5KRB_AP_ERR_NOKEY;
    for (int i = 0; i < count; ++i) {
        krb5_keyblock key{};
        getUserAuthInfo(name, types[i], key);
        if (key.contents == nullptr) {
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s:No auth token stored with agent with key %d", name.c_str(),
                     types[i]);
            continue;
        }
        vexo::Shredder password("");
        std::string salt;
        int code = 0;
        try {
            code = vexo::getCredentialsByName(context, name, password.str(), creds, salt, nullptr, nullptr, nullptr,
                                              YEAR, &key);
        } catch (...) {
            krb5_free_keyblock_contents(context, &key);
            throw;
        }
        password.wipe();
        krb5_free_keyblock_contents(context, &key);
        if (code == 0) {
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "Success in obtain credential for %s using skey.", name.c_str());
            return 0;
        }
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "Failed to obtain credential for %s using user's skey : %s",
                 name.c_str(), vexo::krb5ErrorText(code, "getCredentials").c_str());
        if (i == 0)
            result = code;
    }
    return result;
}
