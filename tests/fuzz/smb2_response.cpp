// fuzz-depends: vexo_smb
// SMB2 responses are outside bytes: the checks of every response with the
// error and "pending" paths, then the negotiate, session set-up and tree
// connect readers (smb_fuzz_response.h).
#include "smb/client/smb2packet.h"
#include "tests/fuzz/smb_fuzz_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexo::fuzz::fuzzSmbResponse<vexo::Smb2Packet>(data, size);
    return 0;
}
