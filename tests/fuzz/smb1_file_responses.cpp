// fuzz-depends: vexo_smb
// SMB1 file responses are outside bytes: NT_CREATE_ANDX, READ_ANDX,
// WRITE_ANDX, TRANSACTION and TRANS2 answers through Smb1Packet's readers
// after its checks (smb_fuzz_file_responses.h).
#include "smb/client/smb1packet.h"
#include "tests/fuzz/smb_fuzz_file_responses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexo::fuzz::fuzzSmbFileResponses<vexo::Smb1Packet>(data, size);
    return 0;
}
