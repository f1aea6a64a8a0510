// The requests our code sends to the KCM service itself: the cache walk
// (GET_CACHE_UUID_LIST, GET_CACHE_BY_UUID), CHOWN and GET_OWNER_INFO. The
// data operations of KCM handles (resolve, new unique, initialise, store,
// read, remove, destroy) go through stock MIT's own "KCM" cache type,
// which speaks the same protocol with the same records.
#pragma once

#include <string>
#include <vector>

#include "krb5/krb5ext/ccowner.h"
#include "krb5/krb5ext/kcm_codec.h"

namespace vexo::kcm {

// The service name every request goes to.
extern const char SERVICE_NAME[];

// One request over a connection of its own. 0 with the reply's payload in
// `reply` from `payloadOffset` on; KRB5_CC_NOSUPP when the service cannot
// be reached or the exchange fails; KRB5_CC_NOMEM when the request buffer
// could not be made; KRB5_CC_FORMAT for a reply shorter than
// its status; the service's non-zero status as it is.
krb5_error_code call(krb5_context context, const Writer& request, Bytes& reply, size_t& payloadOffset);

// The caller's caches: KRB5_CC_NOSUPP (no service) gives an empty list and
// 0; KRB5_FCC_NOFILE becomes KRB5_CC_NOTFOUND.
krb5_error_code cacheUuidList(krb5_context context, std::vector<Uuid>& list);
// The name of one cache; KRB5_CC_END when it has gone meanwhile. A name
// that does not decode gives the marshalling layer's code.
krb5_error_code cacheByUuid(krb5_context context, const Uuid& uuid, std::string& name);
krb5_error_code chownCache(krb5_context context, const std::string& name, uid_t uid, gid_t gid);
// A new valid record {1, uid, gid, mode}; KRB5_CC_IO (nothing returned)
// when the reply does not decode.
krb5_error_code ownerInfo(krb5_context context, const std::string& name, krb5_cc_owner_info** info);

}  // namespace vexo::kcm
