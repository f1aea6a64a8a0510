// fuzz-depends: vexo_smb test_smb_support
// SESSION_SETUP answers are outside bytes that drive the session's set-up
// loop (pieces, "more processing", unwrapping, keys, signing): a session
// connects over a scripted server whose negotiation is fixed and whose
// later answers are the input, with a scripted GSS context in place of
// Kerberos. The first byte chooses: bits 0-1 the dialect (0 SMB 3.0, 1 SMB
// 2.0.2, 2 or 3 SMB1), bit 2 a largest write that leaves room for 16 (SMB 2.0.2)
// or 33 (SMB1) token bytes a piece, bits 3-4 the GSS steps that ask for
// more before the context completes. The rest is a list of answers, each a
// 2-byte little-endian length and that many bytes of SMB message. Every
// failure must be one of the library's exceptions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "smb/client/smbuser.h"
#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"

namespace {

// The lab DC's answer to an SMB1 NEGOTIATE of NT LM 0.12 alone
// (tests/fixtures/smb/negotiate_smb1_answer.hex: MaxBufferSize 16,644),
// with a MaxBufferSize of 260 when asked.
std::string smb1NegotiateAnswer(bool smallWrites)
{
    std::string answer = vexo::test::fromHex(
        "ff534d4272000000008807c80000000000000000000000000000fffe00000200"
        "1100000f32000100044100000000010021240000fcf3808096f4c298b58cdd01"
        "000000700064633100000000000000000000000000605e06062b0601050502a0"
        "543052a024302206092a864882f71201020206092a864886f712010202060a2b"
        "06010401823702020aa32a3028a0261b246e6f745f646566696e65645f696e5f"
        "5246433431373840706c656173655f69676e6f7265");
    if (smallWrites)
        answer.replace(40, 4, vexo::test::le32(260));
    return answer;
}

std::vector<std::string> setupAnswers(const uint8_t* data, size_t size)
{
    std::vector<std::string> answers;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        const size_t n = std::min(length, size - at);
        answers.emplace_back(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int dialect = data[0] & 3;
    const bool smallWrites = (data[0] & 4) != 0;
    const int moreSteps = (data[0] >> 3) & 3;
    const std::vector<std::string> answers = setupAnswers(data + 1, size - 1);

    auto script = std::make_shared<vexo::test::SmbScript>();
    auto next = std::make_shared<size_t>(0);
    const uint32_t maxWrite = smallWrites ? 200 : 65536;
    script->respond = [=](const std::string& request, int) {
        std::vector<std::string> out;
        const bool smb1Request = request.compare(0, 4, "\xFFSMB") == 0;
        if (smb1Request && request.size() > 4 && static_cast<uint8_t>(request[4]) == 0x72) {
            if (dialect >= 2)
                out.push_back(smb1NegotiateAnswer(smallWrites));
            else
                out.push_back(vexo::test::smb2NegotiateAnswer(0x02FF, 3, maxWrite, maxWrite, maxWrite,
                                                              vexo::test::negTokenInit2()));
        } else if (!smb1Request && request.size() > 12 && request[12] == 0 && request[13] == 0) {
            out.push_back(vexo::test::smb2NegotiateAnswer(dialect == 0 ? 0x0300 : 0x0202, 3, maxWrite, maxWrite,
                                                          maxWrite, vexo::test::negTokenInit2()));
        } else if (*next < answers.size()) {
            out.push_back(answers[(*next)++]);
        }
        return out;
    };
    auto gss = std::make_shared<vexo::test::GssScript>();
    for (int i = 0; i <= moreSteps; ++i)
        gss->steps.push_back({std::string(40 + 10 * i, static_cast<char>('a' + i)), 1});
    gss->steps.push_back({"", 0});
    gss->sessionKey = std::string("\x10\x32\x54\x76\x98\xba\xdc\xfe\x01\x23\x45\x67\x89\xab\xcd\xef", 16);

    vexo::test::ScopedSmbScript scripted(script);
    vexo::test::ScopedGssScript scriptedGss(gss);
    vexo::SmbParams params;
    params.domain = "VEXOLAB.TEST";
    params.setUNC("\\\\dc1.vexolab.test\\IPC$");
    params.credCache = "FILE:/nonexistent/fuzz-ccache";
    try {
        auto user = std::make_shared<vexo::SmbUser>(params);
        user->connect();
    } catch (const VEXOException&) {
    }
    return 0;
}
