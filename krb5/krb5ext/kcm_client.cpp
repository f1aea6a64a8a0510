#include "krb5/krb5ext/kcm_client.h"

#include <string.h>

#include <memory>

#include "krb5/krb5ext/kcm_transport.h"

namespace vexo::kcm {

const char SERVICE_NAME[] = "ANY:vorantis-kcm";

krb5_error_code call(krb5_context context, const Writer& request, Bytes& reply, size_t& payloadOffset)
{
    if (request.begin() == nullptr)
        return KRB5_CC_NOMEM;
    std::unique_ptr<Transport> transport;
    if (transportSetup(context, SERVICE_NAME, transport) != 0)
        return KRB5_CC_NOSUPP;
    Bytes bytes = request.toBytes();
    int64_t word = transportExchange(*transport, bytes, reply);
    explicit_bzero(bytes.data(), bytes.size());
    if (word != 0)
        return KRB5_CC_NOSUPP;
    int32_t status = 0;
    if (!splitReply(reply, status, payloadOffset))
        return KRB5_CC_FORMAT;
    return status;
}

krb5_error_code cacheUuidList(krb5_context context, std::vector<Uuid>& list)
{
    list.clear();
    Writer request;
    krb5_error_code code = request.header(OP_GET_CACHE_UUID_LIST);
    if (code != 0)
        return code;
    Bytes reply;
    size_t offset = 0;
    code = call(context, request, reply, offset);
    if (code == KRB5_CC_NOSUPP)
        return 0;
    if (code == KRB5_FCC_NOFILE)
        return KRB5_CC_NOTFOUND;
    if (code != 0)
        return code;
    Reader reader(reply.data() + offset, reply.size() - offset);
    return reader.uuidSequence(list);
}

krb5_error_code cacheByUuid(krb5_context context, const Uuid& uuid, std::string& name)
{
    Writer request;
    krb5_error_code code = request.header(OP_GET_CACHE_BY_UUID);
    if (code == 0)
        code = request.uuid(uuid);
    if (code != 0)
        return code;
    Bytes reply;
    size_t offset = 0;
    code = call(context, request, reply, offset);
    if (code != 0)
        return code;
    Reader reader(reply.data() + offset, reply.size() - offset);
    return reader.name(name);
}

krb5_error_code chownCache(krb5_context context, const std::string& name, uid_t uid, gid_t gid)
{
    Writer request;
    krb5_error_code code = request.header(OP_CHOWN);
    if (code == 0)
        code = request.name(name);
    if (code == 0)
        code = request.int32(static_cast<uint32_t>(uid));
    if (code == 0)
        code = request.int32(static_cast<uint32_t>(gid));
    if (code != 0)
        return code;
    Bytes reply;
    size_t offset = 0;
    return call(context, request, reply, offset);
}

krb5_error_code ownerInfo(krb5_context context, const std::string& name, krb5_cc_owner_info** info)
{
    *info = nullptr;
    Writer request;
    krb5_error_code code = request.header(OP_GET_OWNER_INFO);
    if (code == 0)
        code = request.name(name);
    if (code != 0)
        return code;
    Bytes reply;
    size_t offset = 0;
    code = call(context, request, reply, offset);
    if (code != 0)
        return code;
    krb5_cc_owner_info* record = nullptr;
    code = krb5_cc_owner_info_alloc(context, &record);
    if (code != 0)
        return code;
    Reader reader(reply.data() + offset, reply.size() - offset);
    uint32_t uid = 0, gid = 0, mode = 0;
    if (reader.int32(uid) != 0 || reader.int32(gid) != 0 || reader.int32(mode) != 0) {
        krb5_cc_owner_info_free(context, record);
        return KRB5_CC_IO;
    }
    record->valid = 1;
    record->uid = static_cast<krb5_int32>(uid);
    record->gid = static_cast<krb5_int32>(gid);
    record->mode = static_cast<krb5_int32>(mode);
    *info = record;
    return 0;
}

}  // namespace vexo::kcm
