// fuzz-depends: vexo_smb
// SMB1 responses are outside bytes: the checks of every response, then the
// negotiate, session set-up and tree connect readers (smb_fuzz_response.h).
#include "smb/client/smb1packet.h"
#include "tests/fuzz/smb_fuzz_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexo::fuzz::fuzzSmbResponse<vexo::Smb1Packet>(data, size);
    return 0;
}
