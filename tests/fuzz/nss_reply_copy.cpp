// fuzz-depends: nss_skaldrin_core
// Bytes as the auditing daemon's answer to a passwd query, read into the
// module's profile and copied into the caller's buffer as glibc hands it
// over. The first byte chooses the form (bit 0: the passwd line instead of
// a struct passwd), the next two the buffer size (1-65536); the rest is the
// LRPC2 message. A copy that succeeds stays inside the buffer, every field
// ends inside it, and one that does not fit asks for a larger buffer.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/pkw_wait.h"
#include "nss/nsslam.h"
#include "tests/fuzz/pkw_fuzz_context.h"

namespace {

bool inside(const char* field, const std::vector<char>& buffer, size_t used)
{
    return field >= buffer.data() && field < buffer.data() + used &&
           std::memchr(field, '\0', static_cast<size_t>(buffer.data() + used - field)) != nullptr;
}

void freeStrings(NssUserProfile& profile)
{
    for (int i = 0; i < 6; ++i)
        LRPC2FreeString(profile.replyStrings[i], i == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool lineForm = (data[0] & 1) != 0;
    const size_t buflen = static_cast<size_t>((data[1] << 8) | data[2]) + 1;
    std::vector<unsigned char> bytes(data + 3, data + size);
    int err = -1;
    LRPC2Msg* reply = LRPC2MsgFromBytes(bytes.data(), bytes.size(), 1, LRPC2MessageTable(), 0, &err);
    if (!reply)
        return 0;

    FuzzClientContext context;
    auto* profile = static_cast<NssUserProfile*>(std::calloc(1, sizeof(NssUserProfile)));
    int found = 0;
    const int rc = readReply(reply, profile, &found);
    LRPC2MsgFree(reply);
    // The shell is handed out only when it fits the shell buffer.
    if (rc == 0 && found && !(profile->shell && std::strlen(profile->shell) >= NSS_SHELL_BUFFER)) {
        pkwCopyBounded(profile->shellBuffer, profile->shell ? profile->shell : "", sizeof profile->shellBuffer);
        std::vector<char> buffer(buflen);
        struct passwd entry;
        NssRequest request{};
        request.context = context.get();
        request.name = "fuzz";
        request.buffer = buffer.data();
        request.buflen = buffer.size();
        request.result = lineForm ? nullptr : &entry;
        const int status = CopyUserDataToResult(&request, profile);
        if (status == NSS_STATUS_SUCCESS) {
            if (request.returnedLength > buflen)
                __builtin_trap();
            if (lineForm) {
                if (std::strlen(buffer.data()) != request.returnedLength)
                    __builtin_trap();
            } else if (!inside(entry.pw_name, buffer, buflen) || !inside(entry.pw_passwd, buffer, buflen) ||
                       !inside(entry.pw_gecos, buffer, buflen) || !inside(entry.pw_dir, buffer, buflen) ||
                       !inside(entry.pw_shell, buffer, buflen)) {
                __builtin_trap();
            }
        } else if (status != NSS_STATUS_TRYAGAIN || request.errnum != ERANGE) {
            __builtin_trap();
        }
    }
    freeStrings(*profile);
    std::free(profile);
    return 0;
}
