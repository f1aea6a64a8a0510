// fuzz-depends: vexo_smb
// SMB2 file responses are outside bytes: CREATE, READ, WRITE, IOCTL and
// QUERY_INFO answers through Smb2Packet's readers after its checks
// (smb_fuzz_file_responses.h).
#include "smb/client/smb2packet.h"
#include "tests/fuzz/smb_fuzz_file_responses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexo::fuzz::fuzzSmbFileResponses<vexo::Smb2Packet>(data, size);
    return 0;
}
