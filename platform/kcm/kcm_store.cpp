#include "platform/kcm/kcm_store.h"

#include <string.h>
#include <sys/random.h>

#include <cstring>

namespace kcmstandin {

using namespace vexo::kcm;

namespace {

void wipe(Bytes& bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

void wipe(Cache& cache)
{
    for (StoredCred& cred : cache.creds)
        wipe(cred.encoded);
    cache.creds.clear();
    wipe(cache.principal);
}

Bytes statusOnly(int32_t status)
{
    Writer w;
    (void)w.int32(static_cast<uint32_t>(status));
    return w.toBytes();
}

bool takesName(uint16_t op)
{
    switch (op) {
    case OP_INITIALIZE:
    case OP_DESTROY:
    case OP_STORE:
    case OP_RETRIEVE:
    case OP_GET_PRINCIPAL:
    case OP_GET_CRED_UUID_LIST:
    case OP_GET_CRED_BY_UUID:
    case OP_REMOVE_CRED:
    case OP_SET_FLAGS:
    case OP_CHOWN:
    case OP_GET_OWNER_INFO:
        return true;
    default:
        return false;
    }
}

}  // namespace

Store::Store()
{
    if (getrandom(m_uuidBase.data(), m_uuidBase.size(), 0) != static_cast<ssize_t>(m_uuidBase.size()))
        m_uuidBase.fill(0x5a);
}

Store::~Store()
{
    for (Cache& cache : m_caches)
        wipe(cache);
}

Uuid Store::newUuid()
{
    Uuid id = m_uuidBase;
    uint64_t n = ++m_uuidCounter;
    for (int i = 0; i < 8; ++i)
        id[15 - i] = static_cast<uint8_t>(n >> (8 * i));
    return id;
}

Cache* Store::find(const std::string& name)
{
    for (Cache& cache : m_caches)
        if (cache.name == name)
            return &cache;
    return nullptr;
}

int32_t Store::access(const Peer& peer, const std::string& name, Cache*& cache)
{
    cache = find(name);
    if (cache == nullptr)
        return KRB5_FCC_NOFILE;
    if (peer.uid != 0 && peer.uid != cache->uid) {
        cache = nullptr;
        return KRB5_FCC_PERM;
    }
    return 0;
}

void Store::destroy(std::list<Cache>::iterator it)
{
    wipe(*it);
    m_caches.erase(it);
}

Bytes Store::handle(const Peer& peer, const Bytes& request, RequestInfo& info)
{
    Reader in(request);
    uint8_t major = 0, minor = 0;
    uint16_t op = 0;
    if (in.int8(major) != 0 || in.int8(minor) != 0 || in.int16(op) != 0 || major != VERSION_MAJOR)
        return statusOnly(KRB5_CC_FORMAT);
    info.op = op;
    std::string name;
    if (takesName(op) && in.name(name) != 0)
        return statusOnly(KRB5_CC_FORMAT);
    info.name = name;

    Writer out;
    (void)out.int32(0);
    Cache* cache = nullptr;
    switch (op) {
    case OP_GEN_NEW: {
        Cache fresh;
        fresh.name = std::to_string(peer.uid) + ":" + std::to_string(++m_counter);
        fresh.uuid = newUuid();
        fresh.uid = peer.uid;
        fresh.gid = peer.gid;
        (void)out.name(fresh.name);
        m_caches.push_back(std::move(fresh));
        break;
    }
    case OP_INITIALIZE: {
        Principal principal;
        size_t start = in.position();
        if (in.principal(principal) != 0)
            return statusOnly(KRB5_CC_FORMAT);
        int32_t status = access(peer, name, cache);
        if (status == KRB5_FCC_NOFILE) {
            Cache fresh;
            fresh.name = name;
            fresh.uuid = newUuid();
            fresh.uid = peer.uid;
            fresh.gid = peer.gid;
            m_caches.push_back(std::move(fresh));
            cache = &m_caches.back();
        } else if (status != 0) {
            return statusOnly(status);
        }
        wipe(*cache);
        cache->principal.assign(request.begin() + static_cast<long>(start),
                                request.begin() + static_cast<long>(in.position()));
        cache->initialised = true;
        break;
    }
    case OP_DESTROY: {
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        for (auto it = m_caches.begin(); it != m_caches.end(); ++it)
            if (&*it == cache) {
                destroy(it);
                break;
            }
        break;
    }
    case OP_STORE: {
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        StoredCred cred;
        Creds decoded;
        size_t start = in.position();
        if (in.creds(decoded) != 0)
            return statusOnly(KRB5_CC_FORMAT);
        cred.uuid = newUuid();
        cred.encoded.assign(request.begin() + static_cast<long>(start),
                            request.begin() + static_cast<long>(in.position()));
        cred.client = decoded.client;
        cred.server = decoded.server;
        cache->creds.push_back(std::move(cred));
        break;
    }
    case OP_GET_PRINCIPAL: {
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        if (!cache->initialised)
            return statusOnly(KRB5_FCC_NOFILE);
        (void)out.bytes(cache->principal.data(), cache->principal.size());
        break;
    }
    case OP_GET_CRED_UUID_LIST: {
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        for (const StoredCred& cred : cache->creds)
            (void)out.uuid(cred.uuid);
        break;
    }
    case OP_GET_CRED_BY_UUID: {
        Uuid id{};
        if (in.uuid(id) != 0)
            return statusOnly(KRB5_CC_FORMAT);
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        const StoredCred* hit = nullptr;
        for (const StoredCred& cred : cache->creds)
            if (cred.uuid == id)
                hit = &cred;
        if (hit == nullptr)
            return statusOnly(KRB5_CC_END);
        (void)out.bytes(hit->encoded.data(), hit->encoded.size());
        break;
    }
    case OP_REMOVE_CRED: {
        int32_t flags = 0, mask = 0;
        Creds match;
        if (in.int32(flags) != 0 || in.taggedCreds(match, mask) != 0)
            return statusOnly(KRB5_CC_FORMAT);
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        cache->creds.remove_if([&](StoredCred& cred) {
            bool hit = (!match.hasServer || samePrincipal(cred.server, match.server)) &&
                       (!match.hasClient || samePrincipal(cred.client, match.client));
            if (hit)
                wipe(cred.encoded);
            return hit;
        });
        break;
    }
    case OP_SET_FLAGS: {
        int32_t flags = 0;
        if (in.int32(flags) != 0)
            return statusOnly(KRB5_CC_FORMAT);
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        break;
    }
    case OP_CHOWN: {
        uint32_t uid = 0, gid = 0;
        if (in.int32(uid) != 0 || in.int32(gid) != 0)
            return statusOnly(KRB5_CC_FORMAT);
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        if (peer.uid != 0)
            return statusOnly(KRB5_FCC_PERM);
        cache->uid = uid;
        cache->gid = gid;
        break;
    }
    case OP_GET_CACHE_UUID_LIST:
        for (const Cache& c : m_caches)
            if (peer.uid == 0 || c.uid == peer.uid)
                (void)out.uuid(c.uuid);
        break;
    case OP_GET_CACHE_BY_UUID: {
        Uuid id{};
        if (in.uuid(id) != 0)
            return statusOnly(KRB5_CC_FORMAT);
        const Cache* hit = nullptr;
        for (const Cache& c : m_caches)
            if (c.uuid == id)
                hit = &c;
        if (hit == nullptr)
            return statusOnly(KRB5_CC_END);
        if (peer.uid != 0 && peer.uid != hit->uid)
            return statusOnly(KRB5_FCC_PERM);
        info.name = hit->name;
        (void)out.name(hit->name);
        break;
    }
    case OP_GET_DEFAULT_CACHE:
        (void)out.name(std::to_string(peer.uid));
        break;
    case OP_GET_OWNER_INFO: {
        if (int32_t status = access(peer, name, cache))
            return statusOnly(status);
        (void)out.int32(cache->uid);
        (void)out.int32(cache->gid);
        (void)out.int32(cache->mode);
        break;
    }
    default:
        // The stock client takes this as "not supported" and falls back.
        return statusOnly(KRB5_FCC_INTERNAL);
    }
    return out.toBytes();
}

}  // namespace kcmstandin
