// Users' long-term keys kept in process memory, so a TGT can be had again
// without the password (channel "base.adagent.user"). Nothing is written
// to disk; every copy is wiped when it goes.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "agent/adagent.h"
#include "krb5/aduser.h"
#include "krb5/krb5conf.h"
#include "runtime/log.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"

namespace {

const int RC4_HMAC = 23;
const int MAX_ENCTYPES = 16;
const krb5_deltat YEAR = 31536000;

const vexo::LoggerPtr& logger()
{
    static const vexo::LoggerPtr channel = vexo::getLogger("base.adagent.user");
    return channel;
}

std::string entryKey(const std::string& name, int enctype) { return name + std::to_string(enctype); }

}  // namespace

bool ADAgent::saveUserAuthInfoRequired()
{
    const bool required = saveUserAuthInfoSwitch.load();
    VEXO_LOG(logger(), vexo::Logger::TRACE, "Save auth info: %d", required ? 1 : 0);
    return required;
}

void ADAgent::saveUserAuthInfo(const std::string& name, int enctype, const std::string& password,
                               const std::string& salt, bool force)
{
    if (!force && !saveUserAuthInfoRequired())
        return;
    if (enctype != RC4_HMAC && salt.empty()) {
        VEXO_LOG(logger(), vexo::Logger::WARN, "%s", "Unable to save user auth data due to lack of salt");
        return;
    }
    vexo::KerberosContext context;
    krb5_data saltData{};
    saltData.data = const_cast<char*>(salt.data());
    saltData.length = static_cast<unsigned int>(salt.size());
    vexo::KerberosKeyblock key(context.get(), enctype, password, enctype == RC4_HMAC ? nullptr : &saltData);
    auto secret = std::make_unique<vexo::Shredder>(reinterpret_cast<const char*>(key.key.contents), key.key.length);
    vexo::Lock lock(userAuthInfoMutex);
    userAuthInfo[entryKey(name, enctype)] = std::move(secret);
}

void ADAgent::getUserAuthInfo(const std::string& name, int enctype, krb5_keyblock& key)
{
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Get user authinfo %s (%d)", name.c_str(), enctype);
    key.length = 0;
    vexo::Lock lock(userAuthInfoMutex);
    const auto found = userAuthInfo.find(entryKey(name, enctype));
    if (found == userAuthInfo.end())
        return;
    const vexo::Shredder& bytes = *found->second;
    auto* contents = static_cast<krb5_octet*>(std::malloc(bytes.size() == 0 ? 1 : bytes.size()));
    if (contents == nullptr)
        throw vexo::AllocationFailedException(__FILE__, __LINE__, std::string("malloc(skey): ") + std::strerror(errno), 12);
    std::memcpy(contents, bytes.data(), bytes.size());
    key.magic = KV5M_KEYBLOCK;
    key.enctype = enctype;
    key.length = static_cast<unsigned int>(bytes.size());
    key.contents = contents;
}

void ADAgent::clearUserAuthInfo(const std::string& name, int enctype)
{
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "clear user authinfo %s (%d)", name.c_str(), enctype);
    vexo::Lock lock(userAuthInfoMutex);
    userAuthInfo.erase(entryKey(name, enctype));
}

void ADAgent::clearAllUserAuthInfo(const std::string& name)
{
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "clear all user authinfo %s", name.c_str());
    vexo::Lock lock(userAuthInfoMutex);
    for (auto it = userAuthInfo.begin(); it != userAuthInfo.end();) {
        const std::string& key = it->first;
        const bool ofName = key.size() > name.size() && key.compare(0, name.size(), name) == 0 &&
                            key.find_first_not_of("0123456789", name.size()) == std::string::npos;
        it = ofName ? userAuthInfo.erase(it) : std::next(it);
    }
}

int ADAgent::getKrb5CredsWithUserAuthInfo(krb5_context context, const std::string& name, krb5_creds* creds)
{
    const auto at = name.rfind('@');
    const std::string realm = at == std::string::npos ? "" : name.substr(at + 1);
    int32_t types[MAX_ENCTYPES];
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
