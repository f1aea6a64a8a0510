// fuzz-depends: vexo_smb
// SMB 3.0 responses are outside bytes, and a TRANSFORM_HEADER is opened with
// a key before anything else is checked: the input (framed as the SMB
// response targets frame it, smb_fuzz_response.h) goes through
// Smb3Packet::recvResponse with a fixed decryption key. Bit 1 of the first
// byte sends an encrypted request of session 0x1122334455667788 first, so
// the answer must be a transform of that session. Every failure must be one
// of the library's exceptions; what passes is read by the session and tree
// readers, whose flags decide encryption.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/error_util.h"
#include "smb/client/smb3packet.h"
#include "tests/fuzz/smb_fuzz_response.h"
#include "wire/netbuf.h"

namespace {

const std::string kTransformFuzzKey("\x3c\x6e\x1a\x94\x57\x02\xd8\xb1\x6f\x40\xa9\x23\xe5\x7d\x88\x0c", 16);

void sendEncryptedRequest(vexo::Smb3Packet& codec)
{
    vexo::NetBuf request;
    codec.writeHeader(request, 2);  // LOGOFF
    request.putUint16(4);
    request.putUint16(0);
    codec.setSessionId(request, 0x1122334455667788ull);
    codec.encryptData(kTransformFuzzKey, request, std::string("fixed nonce", 11));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    vexo::NetBuf msg;
    vexo::fuzz::loadSmbInput(msg, data, size);
    vexo::Smb3Packet codec;
    try {
        if ((data[0] & 2) != 0)
            sendEncryptedRequest(codec);
        codec.recvResponse(msg, kTransformFuzzKey);
    } catch (const VEXOException&) {
        return 0;
    }
    const std::string opened(reinterpret_cast<const char*>(msg.start()), msg.size());
    for (int reader = 0; reader < 2; ++reader) {
        vexo::NetBuf copy;
        copy.putData(opened.data(), opened.size());
        std::string blob;
        uint64_t sessionId = 0;
        uint32_t treeId = 0;
        try {
            if (reader == 0)
                codec.processSessionSetup(copy, blob, sessionId);
            else
                codec.processTreeConnect(copy, treeId);
        } catch (const VEXOException&) {
        }
    }
    (void)codec.sessionRequiredEncryptData();
    (void)codec.treeRequiredEncryptData();
    return 0;
}
