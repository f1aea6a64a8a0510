// The stand-in's caches, in memory only, and the answer to one request.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <string>

#include "krb5/krb5ext/kcm_codec.h"

namespace kcmstandin {

using vexo::kcm::Bytes;
using vexo::kcm::Uuid;

struct Peer {
    uid_t uid = 0;
    gid_t gid = 0;
};

struct StoredCred {
    Uuid uuid{};
    Bytes encoded;  // as the client sent it, handed back unchanged
    vexo::kcm::Principal client;
    vexo::kcm::Principal server;
};

struct Cache {
    std::string name;
    Uuid uuid{};
    uid_t uid = 0;
    gid_t gid = 0;
    uint32_t mode = 0600;
    bool initialised = false;
    Bytes principal;  // encoded, as the client sent it
    std::list<StoredCred> creds;
};

// What one request was, for the request log.
struct RequestInfo {
    uint16_t op = 0;
    std::string name;
};

class Store {
public:
    Store();
    ~Store();  // key and ticket bytes zeroed
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The reply record (int32 status + payload) for one request record.
    Bytes handle(const Peer& peer, const Bytes& request, RequestInfo& info);

private:
    Cache* find(const std::string& name);
    // 0, KRB5_FCC_NOFILE (unknown) or KRB5_FCC_PERM (neither owner nor root).
    int32_t access(const Peer& peer, const std::string& name, Cache*& cache);
    Uuid newUuid();
    void destroy(std::list<Cache>::iterator it);

    std::list<Cache> m_caches;
    uint64_t m_counter = 0;
    uint64_t m_uuidCounter = 0;
    Uuid m_uuidBase{};
};

}  // namespace kcmstandin
