// Address lists from text: host names and addresses, "netbios:" names, then
// the host's interface addresses. Stock libkrb5 does not export its host
// lookup, so words go through the process resolver.
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krb5/krb5_channels.h"
#include "krb5/krb5ext/krb5ext.h"
#include "net/kivaddrinfo.h"
#include "runtime/log.h"

namespace {

const size_t NETBIOS_LENGTH = 16;

std::vector<std::string> split(const std::string& text, const char* separators)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of(separators, start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) {
            out.push_back(text.substr(start, stop - start));
        }
        start = stop + 1;
    }
    return out;
}

// [libdefaults] extra_addresses of the context's configuration.
std::vector<std::string> extraAddresses(krb5_context context)
{
    std::vector<std::string> out;
    profile_t profile = nullptr;
    if (krb5_get_profile(context, &profile) != 0) {
        return out;
    }
    const char* names[] = {"libdefaults", "extra_addresses", nullptr};
    char** values = nullptr;
    if (profile_get_values(profile, names, &values) == 0) {
        for (char** v = values; *v != nullptr; ++v) {
            out.emplace_back(*v);
        }
        profile_free_list(values);
    }
    profile_release(profile);
    return out;
}

krb5_address* makeAddress(krb5_addrtype type, const void* bytes, size_t length)
{
    auto* address = static_cast<krb5_address*>(std::calloc(1, sizeof(krb5_address)));
    if (address == nullptr) {
        return nullptr;
    }
    address->contents = static_cast<krb5_octet*>(std::malloc(length));
    if (address->contents == nullptr) {
        std::free(address);
        return nullptr;
    }
    address->magic = KV5M_ADDRESS;
    address->addrtype = type;
    address->length = static_cast<unsigned int>(length);
    std::memcpy(address->contents, bytes, length);
    return address;
}

void freeAll(std::vector<krb5_address*>& list)
{
    for (krb5_address* a : list) {
        std::free(a->contents);
        std::free(a);
    }
    list.clear();
}

// The addresses one word stands for (none when it does not resolve).
krb5_error_code addWord(const std::string& word, std::vector<krb5_address*>& list)
{
    if (word.size() > 8 && strncasecmp(word.c_str(), "netbios:", 8) == 0) {
        const std::string name = word.substr(8);
        if (name.size() > NETBIOS_LENGTH) {
            // Cut to 16 bytes it would name another host.
            VEXO_LOG(vexo::getLogger(vexo::KERB_WRAP_CHANNEL), vexo::Logger::DEBUG, "NetBIOS name too long: %s",
                     name.c_str());
            return 0;
        }
        std::string padded = name;
        padded.resize(NETBIOS_LENGTH, ' ');
        krb5_address* address = makeAddress(ADDRTYPE_NETBIOS, padded.data(), NETBIOS_LENGTH);
        if (address == nullptr) {
            return ENOMEM;
        }
        list.push_back(address);
        return 0;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* chain = nullptr;
    if (vexo::resolver::getAddrInfo(word.c_str(), nullptr, &hints, &chain) != 0) {
        return 0;
    }
    krb5_error_code code = 0;
    for (addrinfo* a = chain; a != nullptr && code == 0; a = a->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        krb5_address* address = makeAddress(ADDRTYPE_INET, &in->sin_addr, sizeof(in->sin_addr));
        if (address == nullptr) {
            code = ENOMEM;
        } else {
            list.push_back(address);
        }
    }
    vexo::resolver::freeAddrInfo(chain);
    return code;
}

// The interfaces as stock enumerates them, from a context without any
// configuration, so "extra_addresses" is not added a second time.
krb5_error_code addInterfaces(std::vector<krb5_address*>& list)
{
    krb5_context bare = nullptr;
    krb5_error_code code = vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &bare);
    if (code != 0) {
        return code;
    }
    krb5_address** local = nullptr;
    code = krb5_os_localaddr(bare, &local);
    for (krb5_address** a = local; code == 0 && a != nullptr && *a != nullptr; ++a) {
        krb5_address* copy = makeAddress((*a)->addrtype, (*a)->contents, (*a)->length);
        if (copy == nullptr) {
            code = ENOMEM;
        } else {
            list.push_back(copy);
        }
    }
    krb5_free_addresses(bare, local);
    krb5_free_context(bare);
    return code;
}

}  // namespace

extern "C" {

krb5_error_code krb5_addresses_from_string(krb5_context context, krb5_address*** out, const char* text)
{
    if (out == nullptr) {
        return EINVAL;
    }
    *out = nullptr;
    std::vector<std::string> entries = split(text != nullptr ? text : "", ",");
    if (entries.empty() && context != nullptr) {
        entries = extraAddresses(context);
    }
    std::vector<krb5_address*> list;
    krb5_error_code code = 0;
    for (const std::string& entry : entries) {
        for (const std::string& word : split(entry, " \t\r\n,")) {
            code = addWord(word, list);
            if (code != 0) {
                freeAll(list);
                return code;
            }
        }
    }
    code = addInterfaces(list);
    if (code != 0) {
        freeAll(list);
        return code;
    }
    auto** result = static_cast<krb5_address**>(std::calloc(list.size() + 1, sizeof(krb5_address*)));
    if (result == nullptr) {
        freeAll(list);
        return ENOMEM;
    }
    std::memcpy(result, list.data(), list.size() * sizeof(krb5_address*));
    *out = result;
    return 0;
}

krb5_error_code vx_krb5_os_localaddr(krb5_context context, krb5_address*** out)
{
    return krb5_addresses_from_string(context, out, nullptr);
}

}  // extern "C"
