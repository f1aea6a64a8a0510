// fuzz-depends: pelkit
// LRPC2MsgGetProtectedBlob over arbitrary blob bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/pelkit/lrpc2_blob.h"
#include "lib/pelkit/lrpc2_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int mode = data[0] % 3;
    data++;
    size--;
    std::vector<unsigned char> body = {0x0a, 0x00, 0x09};
    uint32_t n = static_cast<uint32_t>(size);
    body.insert(body.end(), reinterpret_cast<unsigned char*>(&n), reinterpret_cast<unsigned char*>(&n) + 4);
    body.insert(body.end(), data, data + size);
    body.push_back(0);
    LRPC2Msg* m = LRPC2MsgFromBytes(body.data(), body.size(), 1, LRPC2MessageTable(), 0, nullptr);
    if (m == nullptr)
        std::abort(); // a well-formed field must be accepted
    LRPC2KeyOptions options = {static_cast<unsigned char>(mode), nullptr, nullptr};
    void* plain = nullptr;
    size_t length = 0;
    int rc = LRPC2MsgGetProtectedBlob(m, &plain, &length, mode ? &options : nullptr);
    if (rc != 0 && (rc < 200 || rc > 207))
        std::abort();
    if (rc == 0 && length > size)
        std::abort();
    std::free(plain);
    LRPC2MsgFree(m);
    return 0;
}
