// bench-depends: vexo_smb test_smb_support
// The SMB 3.0 read path of one client: a 1 MiB file read in 64 KiB READs,
// every answer signed (AES-128-CMAC checked) or encrypted (an AES-128-CCM
// transform opened), over the scripted server of the unit tests. What is
// measured is the client's CPU time alone: the thread's CPU time less what
// the scripted server spends making, signing and sealing its answers; the
// bytes per second it reports are bytes per client CPU second. The
// scripted socket's queue copies count as the client's (a kernel's socket
// copy would be there too).
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "tests/smb/support/client_world.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"
#include "wire/netbuf.h"

namespace {

constexpr int64_t kFileBytes = 1 << 20;
constexpr uint32_t kShareEncryptData = 0x00008000;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A client of a share on an SMB 3.0 server double holding one 1 MiB file;
// the server's own CPU time is summed apart.
class TransformWorld : public vexo::test::ClientWorld {
public:
    explicit TransformWorld(bool encrypted)
    {
        server->dialect = 0x0300;
        server->sessionKey = std::string(16, '\x5a');
        server->shareFlags = encrypted ? kShareEncryptData : 0;
        std::string data(kFileBytes, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 131 + i / 4096);
        share.files[vexo::test::Smb2FileShare::wide("data.bin")] = data;
        auto inner = vexo::test::Smb2ServerDouble::responder(server);
        script->respond = [this, inner](const std::string& request, int connection) {
            const double before = threadCpuSeconds();
            auto answers = inner(request, connection);
            serverSeconds += threadCpuSeconds() - before;
            return answers;
        };
        gss->steps = {{"AP-REQ token", 1}, {"", 0}};
        gss->sessionKey = server->sessionKey;
        client = std::make_shared<vexo::SMBClient>("vexolab.test", "\\\\dc1.vexolab.test\\vexoscratch", "A:",
                                                   "FILE:/tmp/vexo-transform-bench-ccache");
        handle = client->openFile("\\data.bin", 1, 0, 1, 0, 0, 0, 3, 0, 2);
    }

    std::shared_ptr<vexo::test::Smb2ServerDouble> server = std::make_shared<vexo::test::Smb2ServerDouble>();
    vexo::test::Smb2FileShare share{server};
    std::shared_ptr<vexo::SMBClient> client;
    std::shared_ptr<vexo::SmbFH> handle;
    double serverSeconds = 0;
};

void readFile(benchmark::State& state, bool encrypted)
{
    TransformWorld world(encrypted);
    vexo::NetBuf out;
    for (auto _ : state) {
        out.reset();
        world.serverSeconds = 0;
        const double before = threadCpuSeconds();
        const uint64_t got = world.client->read(world.handle, out, 0, kFileBytes);
        const double spent = threadCpuSeconds() - before - world.serverSeconds;
        if (got != static_cast<uint64_t>(kFileBytes)) {
            state.SkipWithError("short read");
            break;
        }
        state.SetIterationTime(spent);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_Smb3ReadSigned(benchmark::State& state)
{
    readFile(state, false);
}

void BM_Smb3ReadEncrypted(benchmark::State& state)
{
    readFile(state, true);
}

}  // namespace

BENCHMARK(BM_Smb3ReadSigned)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Smb3ReadEncrypted)->UseManualTime()->Unit(benchmark::kMicrosecond);

