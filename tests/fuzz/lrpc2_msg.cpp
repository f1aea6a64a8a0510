// fuzz-depends: pelkit
// LRPC2MsgFromBytes with reserves 0 and 48, then a script of getters and
// the dump. Only the message codes may come out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/pelkit/lrpc2_blob.h"
#include "lib/pelkit/lrpc2_msg.h"

namespace {

void check(int rc)
{
    if (rc != 0 && (rc < 200 || rc > 207))
        std::abort();
}

void readAll(LRPC2Msg* m, const uint8_t* script, size_t scriptLength)
{
    for (size_t step = 0; step < 64; step++) {
        int type = -1;
        if (LRPC2MsgPeekType(m, &type) != 0)
            break;
        // The script picks either the matching getter or another one.
        int pick = step < scriptLength ? script[step] % 12 : type;
        int rc = 0;
        switch (pick) {
        case 1: {
            int v;
            rc = LRPC2MsgGetBool(m, &v);
            break;
        }
        case 2: {
            int v;
            rc = LRPC2MsgGetInt(m, &v);
            break;
        }
        case 3: {
            unsigned v;
            rc = LRPC2MsgGetUInt(m, &v);
            break;
        }
        case 4: {
            char* t = nullptr;
            rc = LRPC2MsgGetString(m, &t);
            std::free(t);
            break;
        }
        case 5: {
            char* t = nullptr;
            rc = LRPC2MsgGetPassword(m, &t);
            std::free(t);
            break;
        }
        case 6: {
            void* d = nullptr;
            size_t n = 0;
            rc = LRPC2MsgGetBlob(m, &d, &n);
            std::free(d);
            break;
        }
        case 7: {
            // A list with null members cannot be released whole (they read
            // as its end), so only the walk is exercised here.
            rc = LRPC2MsgGetStringSet(m, nullptr);
            break;
        }
        case 8: {
            LRPC2KeyValue* kv = nullptr;
            rc = LRPC2MsgGetKeyValueSet(m, &kv);
            LRPC2FreeKeyValueList(kv, 0);
            break;
        }
        case 9: {
            void* d = nullptr;
            rc = LRPC2MsgGetProtectedBlob(m, &d, nullptr, nullptr);
            std::free(d);
            break;
        }
        case 10: {
            LRPC2CountedString* r = nullptr;
            rc = LRPC2MsgGetCountedStringSet(m, &r);
            LRPC2FreeCountedStringList(r, 0);
            break;
        }
        case 11: {
            int* ints = nullptr;
            rc = LRPC2MsgGetIntArray(m, &ints, 2);
            std::free(ints);
            break;
        }
        default:
            rc = LRPC2MsgCheckReadable(m);
            if (rc == 0)
                return;
            break;
        }
        check(rc);
        if (rc == 203 || rc == 207)
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    unsigned reserve = (data[0] & 1) ? 48 : 0;
    size_t scriptLength = data[1] % 16;
    data += 2;
    size -= 2;
    if (scriptLength > size)
        scriptLength = size;
    const uint8_t* script = data;
    data += scriptLength;
    size -= scriptLength;
    std::vector<unsigned char> bytes(reserve + size);
    if (size)
        std::memcpy(bytes.data() + reserve, data, size);
    int err = -1;
    LRPC2Msg* m = LRPC2MsgFromBytes(bytes.data(), bytes.size(), 1, LRPC2MessageTable(), reserve, &err);
    check(err);
    if (m == nullptr)
        return 0;
    char* text = LRPC2MsgDump(m);
    std::free(text);
    readAll(m, script, scriptLength);
    text = LRPC2MsgDump(m);
    std::free(text);
    LRPC2MsgFree(m);
    return 0;
}
