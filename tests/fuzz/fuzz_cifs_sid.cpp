// fuzz-depends: karvex_objects dirapi
// The ID-mapping plug-in's SID text functions. The input is a 68-byte
// struct cifs_sid (when there are that many bytes) followed by a text.
// Whatever parses must format to a text that parses to the same struct,
// and a struct that formats must parse back from its text.
#include "sid_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void checkStruct(const uint8_t* data)
{
    // Alone on the heap, so that a read past the struct shows.
    auto* sid = static_cast<cifs_sid*>(std::malloc(sizeof(cifs_sid)));
    std::memcpy(sid, data, sizeof *sid);
    char* text = nullptr;
    if (sid_to_text(sid, &text) == 0) {
        cifs_sid back;
        if (sid_from_text(text, &back) != 0)
            std::abort();
        size_t used = 8 + 4 * static_cast<size_t>(sid->num_subauth);
        if (std::memcmp(&back, sid, used) != 0)
            std::abort();
        std::free(text);
    }
    std::free(sid);
}

void checkText(const uint8_t* data, size_t size)
{
    auto* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    cifs_sid sid;
    std::memset(&sid, 0x5a, sizeof sid);
    cifs_sid before = sid;
    if (sid_from_text(text, &sid) != 0) {
        if (std::memcmp(&sid, &before, sizeof sid) != 0)
            std::abort();
    } else {
        char* formatted = nullptr;
        cifs_sid again;
        if (sid_to_text(&sid, &formatted) != 0 || sid_from_text(formatted, &again) != 0 ||
            std::memcmp(&again, &sid, sizeof sid) != 0)
            std::abort();
        std::free(formatted);
    }
    std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= sizeof(cifs_sid)) {
        checkStruct(data);
        data += sizeof(cifs_sid);
        size -= sizeof(cifs_sid);
    }
    checkText(data, size);
    return 0;
}
