// bench-depends: vexo_binding
// The LDAP library additions on the read path, no root and no network:
// a 100-byte read through the receive-wait layer against the bare stream
// provider on a socket pair, with the heap allocations of each read (C and
// C++, the library's own included), and the reassembly of 64 KiB
// security-layer packets with a pass-through unwrap, fed whole or in
// TCP-segment-sized reads.
#include <benchmark/benchmark.h>

#include "binding/ldapext/recvwait.h"
#include "binding/ldapext/sasl/seclayer.h"
#include "binding/ldapext/sasl/secprops.h"

#include <lber.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

// The library's read entry of a socket buffer: exported by liblber, declared
// only in its private header.
extern "C" ber_slen_t ber_int_sb_read(Sockbuf* sb, void* buf, ber_len_t len);

// Every heap allocation of the process while counting is on.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long long> g_allocations{0};
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}

namespace {

constexpr std::size_t kReadSize = 100;

// One end of a stream socket pair under the library's TCP provider, with or
// without the receive-wait layer (time-out 5 s, so every read waits first).
class PairSockbuf {
public:
    explicit PairSockbuf(bool layer)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0)
            return;
        m_sb = ber_sockbuf_alloc();
        ber_sockbuf_add_io(m_sb, &ber_sockbuf_io_tcp, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
        ber_sockbuf_ctrl(m_sb, LBER_SB_OPT_SET_FD, &m_fds[0]);
        if (layer) {
            lx::pushRecvWait(m_sb, nullptr);
            struct timeval wait = {5, 0};
            ber_sockbuf_ctrl(m_sb, lx::SB_OPT_SET_TIMEOUT, &wait);
        }
    }
    ~PairSockbuf()
    {
        if (m_sb != nullptr)
            ber_sockbuf_free(m_sb);
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
    }
    PairSockbuf(const PairSockbuf&) = delete;
    PairSockbuf& operator=(const PairSockbuf&) = delete;

    bool ok() const { return m_sb != nullptr; }
    Sockbuf* sb() const { return m_sb; }
    int peer() const { return m_fds[1]; }

private:
    int m_fds[2] = {-1, -1};
    Sockbuf* m_sb = nullptr;
};

void BM_Read100(benchmark::State& state)
{
    PairSockbuf pair(state.range(0) != 0);
    if (!pair.ok()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    char out[kReadSize];
    char in[kReadSize];
    std::memset(out, 'x', sizeof out);
    long long allocations = 0;
    for (auto _ : state) {
        if (::send(pair.peer(), out, sizeof out, 0) != static_cast<ssize_t>(sizeof out)) {
            state.SkipWithError("send failed");
            break;
        }
        g_allocations.store(0, std::memory_order_relaxed);
        g_counting.store(true, std::memory_order_relaxed);
        const ber_slen_t n = ber_int_sb_read(pair.sb(), in, sizeof in);
        g_counting.store(false, std::memory_order_relaxed);
        allocations += g_allocations.load(std::memory_order_relaxed);
        if (n != static_cast<ber_slen_t>(kReadSize)) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(in);
    }
    state.counters["allocs_per_read"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetLabel(state.range(0) != 0 ? "receive-wait layer" : "bare provider");
}
BENCHMARK(BM_Read100)->Arg(0)->Arg(1);

constexpr std::uint32_t kPacket = 64 * 1024;
constexpr int kPackets = 64;

// kPackets security-layer packets of 64 KiB (length prefix, then the
// "token", which the pass-through unwrap returns as is).
std::vector<unsigned char> packetStream()
{
    std::vector<unsigned char> stream;
    stream.reserve(kPackets * (kPacket + 4));
    for (int p = 0; p < kPackets; ++p) {
        stream.insert(stream.end(), {static_cast<unsigned char>(kPacket >> 24), static_cast<unsigned char>(kPacket >> 16),
                                     static_cast<unsigned char>(kPacket >> 8), static_cast<unsigned char>(kPacket)});
        stream.insert(stream.end(), kPacket, static_cast<unsigned char>('a' + p % 26));
    }
    return stream;
}

// Reassembly of the stream in reads of range(0) bytes.
void BM_Reassemble64k(benchmark::State& state)
{
    const std::vector<unsigned char> stream = packetStream();
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const lx::sasl::Unwrap passThrough = [](const unsigned char* token, std::size_t length,
                                            std::vector<unsigned char>& out) {
        out.insert(out.end(), token, token + length);
        return 0;
    };
    lx::sasl::PacketDecoder decoder(lx::sasl::MAX_LAYER_BUFFER);
    std::size_t total = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const unsigned char* out = nullptr;
            std::size_t length = 0;
            if (decoder.decode(stream.data() + at, std::min(piece, stream.size() - at), passThrough, &out, &length)
                != 0) {
                state.SkipWithError("decode failed");
                return;
            }
            total += length;
            benchmark::DoNotOptimize(out);
        }
    }
    if (total != static_cast<std::size_t>(state.iterations()) * kPackets * kPacket)
        state.SkipWithError("bytes lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPackets * kPacket);
}
BENCHMARK(BM_Reassemble64k)->Arg(kPacket + 4)->Arg(16384)->Arg(1460);

}  // namespace

BENCHMARK_MAIN();
