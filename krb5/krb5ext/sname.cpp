// Service principals for this host under the name it is joined with,
// optionally through the product's mapping library.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krb5/krb5ext/krb5ext.h"

namespace {

const char NAMEHOOK_PATH[] = "/usr/share/tolvenor/lib/libnamehook.so";

using JoinedNamesFn = int (*)(char** out, int flags);
using MapFn = krb5_error_code (*)(const char* host, const char* service, int type, char* buffer, size_t size);

std::atomic<JoinedNamesFn> joinedNamesFn{nullptr};
std::atomic<MapFn> mapFn{nullptr};

// Until both are found, every call looks again (the library may appear
// later); found pointers stay valid, the library is never closed.
void loadHooks()
{
    if (joinedNamesFn.load() != nullptr && mapFn.load() != nullptr) {
        return;
    }
    void* library = ::dlopen(NAMEHOOK_PATH, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        return;
    }
    if (joinedNamesFn.load() == nullptr) {
        joinedNamesFn.store(reinterpret_cast<JoinedNamesFn>(::dlsym(library, "tolvenor_joined_names")));
    }
    if (mapFn.load() == nullptr) {
        mapFn.store(reinterpret_cast<MapFn>(::dlsym(library, "tolvenor_sname_to_principal2")));
    }
}

std::string joinedName()
{
    JoinedNamesFn fn = joinedNamesFn.load();
    if (fn == nullptr) {
        return "";
    }
    char* name = nullptr;
    (void)fn(&name, 0);
    std::string out = name != nullptr ? name : "";
    std::free(name);
    return out;
}

// The stock conversion, except that the joined name (or no name) is used
// as it is, without DNS canonicalisation.
krb5_error_code stockConversion(krb5_context context, const char* host, const char* service, krb5_int32 type,
                                const std::string& joined, krb5_principal* out)
{
    if (joined.empty() || (host != nullptr && joined != host)) {
        return krb5_sname_to_principal(context, host, service, type, out);
    }
    char** realms = nullptr;
    krb5_error_code code = krb5_get_host_realm(context, joined.c_str(), &realms);
    if (code != 0) {
        return code;
    }
    if (realms == nullptr || realms[0] == nullptr || realms[0][0] == '\0') {
        krb5_free_host_realm(context, realms);
        return KRB5_ERR_HOST_REALM_UNKNOWN;
    }
    const std::string realm = realms[0];
    krb5_free_host_realm(context, realms);
    const char* svc = service != nullptr ? service : "host";
    code = krb5_build_principal(context, out, static_cast<unsigned int>(realm.size()), realm.c_str(), svc,
                                joined.c_str(), static_cast<char*>(nullptr));
    if (code == 0) {
        (*out)->type = type;
    }
    return code;
}

krb5_error_code throughMapping(krb5_context context, const std::string& name, const char* callerHost,
                               const char* service, krb5_int32 type, const std::string& joined, krb5_principal* out)
{
    MapFn map = mapFn.load();
    if (map == nullptr) {
        return stockConversion(context, callerHost, service, type, joined, out);
    }
    char buffer[1024] = {};
    const krb5_error_code code = map(name.c_str(), service, type, buffer, sizeof(buffer));
    if (code == KRB5_ERR_BAD_HOSTNAME) {
        return stockConversion(context, name.c_str(), service, type, joined, out);
    }
    if (code == KRB5_ERR_NO_SERVICE) {
        return stockConversion(context, callerHost, service, type, joined, out);
    }
    buffer[sizeof(buffer) - 1] = '\0';
    const krb5_error_code parsed = krb5_parse_name(context, buffer, out);
    if (parsed == 0) {
        (*out)->type = type;
    }
    return parsed;
}

}  // namespace

extern "C" krb5_error_code vx_krb5_sname_to_principal(krb5_context context, const char* hostname,
                                                      const char* sname, krb5_int32 type, krb5_principal* out)
{
    if (type != KRB5_NT_UNKNOWN && type != KRB5_NT_SRV_HST) {
        return KRB5_SNAME_UNSUPP_NAMETYPE;
    }
    loadHooks();
    char own[65] = {};
    if (::gethostname(own, sizeof(own) - 1) != 0) {
        return throughMapping(context, hostname != nullptr ? hostname : "", hostname, sname, type, joinedName(), out);
    }
    const std::string joined = joinedName();
    const bool forThisHost = hostname == nullptr || std::strcmp(hostname, "localhost") == 0 ||
                             std::strcmp(hostname, own) == 0 || (!joined.empty() && joined == hostname);
    if (forThisHost) {
        std::string name = joined;
        if (name.empty()) {
            if (hostname != nullptr && std::strcmp(hostname, "localhost") != 0) {
                // The host's own name without a joined one: as any other host.
                return throughMapping(context, hostname, hostname, sname, type, joined, out);
            }
            name = own;
        }
        return throughMapping(context, name, hostname, sname, type, joined, out);
    }
    return throughMapping(context, hostname, hostname, sname, type, joined, out);
}
