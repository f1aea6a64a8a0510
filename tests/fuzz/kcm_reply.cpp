// fuzz-depends: vexo_krb5
// The KCM reply decoders over outside bytes: whatever listens on the KCM
// socket writes them. The first byte picks what the payload is read as
// (after the status split): a UUID sequence, a cache name, a principal, a
// credential, a tagged credential or an owner record. Every reader must
// stay inside the bytes and either decode or return a code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "krb5/krb5ext/kcm_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t which = data[0];
    vexo::kcm::Bytes reply(data + 1, data + size);
    int32_t status = 0;
    size_t offset = 0;
    if (!vexo::kcm::splitReply(reply, status, offset))
        return 0;
    vexo::kcm::Reader reader(reply.data() + offset, reply.size() - offset);
    switch (which % 6) {
    case 0: {
        std::vector<vexo::kcm::Uuid> list;
        (void)reader.uuidSequence(list);
        break;
    }
    case 1: {
        std::string name;
        (void)reader.name(name);
        break;
    }
    case 2: {
        vexo::kcm::Principal principal;
        (void)reader.principal(principal);
        break;
    }
    case 3: {
        vexo::kcm::Creds creds;
        (void)reader.creds(creds);
        break;
    }
    case 4: {
        vexo::kcm::Creds creds;
        int32_t mask = 0;
        (void)reader.taggedCreds(creds, mask);
        break;
    }
    default: {
        uint32_t uid = 0, gid = 0, mode = 0;
        (void)(reader.int32(uid) || reader.int32(gid) || reader.int32(mode));
        break;
    }
    }
    return 0;
}
