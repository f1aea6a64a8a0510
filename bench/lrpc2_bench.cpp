// bench-depends: pelkit
// LRPC2: building and reading a passwd request and its reply (allocations
// per message), the signature of a signed 4 KiB frame (bytes per second and
// its one temporary copy), and whole exchanges over a local socket (round
// trips per second, with no copy of the request bytes).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"
#include "lib/pelkit/lrpc2_sign.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {

std::atomic<long> g_allocations{0};
// Allocations of at least this many bytes on the counting thread.
thread_local size_t t_bigThreshold = 0;
thread_local long t_bigAllocations = 0;

void note(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (t_bigThreshold != 0 && size >= t_bigThreshold)
        t_bigAllocations++;
}

}  // namespace

// Counts every heap allocation of the program, C code included.
extern "C" void* malloc(size_t size)
{
    note(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size)
{
    note(n * size);
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    note(size);
    return __libc_realloc(p, size);
}

namespace {

const LRPC2MessageTableDesc* table()
{
    return LRPC2MessageTable();
}

void BM_Passwd1500BuildAndRead(benchmark::State& state)
{
    long before = g_allocations.load();
    for (auto _ : state) {
        LRPC2Msg* req = LRPC2MsgNew(1500, table(), 48, nullptr);
        LRPC2MsgAddString(req, "alice");
        LRPC2MsgAddBool(req, 0);
        LRPC2MsgFinalize(req);
        char* name = nullptr;
        int localOnly = 0;
        LRPC2MsgGetString(req, &name);
        LRPC2MsgGetBool(req, &localOnly);
        LRPC2Msg* reply = LRPC2MsgNew(1500, table(), 48, nullptr);
        LRPC2MsgAddBool(reply, 1);
        LRPC2MsgAddString(reply, name);
        LRPC2MsgAddString(reply, "x");
        LRPC2MsgAddUInt(reply, 1001);
        LRPC2MsgAddUInt(reply, 100);
        LRPC2MsgAddString(reply, "Alice");
        LRPC2MsgAddString(reply, "/home/alice");
        LRPC2MsgAddString(reply, "/bin/sh");
        LRPC2MsgFinalize(reply);
        int found = 0;
        unsigned uid = 0, gid = 0;
        char *n = nullptr, *pw = nullptr, *gecos = nullptr, *home = nullptr, *shell = nullptr;
        LRPC2MsgGetBool(reply, &found);
        LRPC2MsgGetString(reply, &n);
        LRPC2MsgGetString(reply, &pw);
        LRPC2MsgGetUInt(reply, &uid);
        LRPC2MsgGetUInt(reply, &gid);
        LRPC2MsgGetString(reply, &gecos);
        LRPC2MsgGetString(reply, &home);
        LRPC2MsgGetString(reply, &shell);
        benchmark::DoNotOptimize(shell);
        for (char* p : {name, n, pw, gecos, home, shell})
            std::free(p);
        LRPC2MsgFree(reply);
        LRPC2MsgFree(req);
    }
    long made = g_allocations.load() - before;
    // Two messages per iteration.
    state.counters["allocs_per_message"] = static_cast<double>(made) / (2.0 * state.iterations());
}
BENCHMARK(BM_Passwd1500BuildAndRead);

void BM_SignedFrame4KiB(benchmark::State& state)
{
    std::vector<unsigned char> frame(48 + 4096, 0x5A);
    LRPC2HeaderImage h;
    std::memset(&h, 0, sizeof(h));
    h.magic = LRPC2_MAGIC;
    h.headerLength = 48;
    h.version = 5;
    h.sequence = 7;
    h.bodyLength = 4096;
    h.flags = 1;
    h.frame = frame.data();
    long before = g_allocations.load();
    uint64_t sig = 0;
    for (auto _ : state) {
        LRPC2SignHeader(&h, &sig);
        benchmark::DoNotOptimize(sig);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
    state.counters["temp_copies"] = static_cast<double>(g_allocations.load() - before) / state.iterations();
}
BENCHMARK(BM_SignedFrame4KiB);

// A minimal server on a thread: answers every request with a small reply.
class BenchServer {
public:
    BenchServer()
    {
        char tmpl[] = "/tmp/lrpc2bench.XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
        path_ = dir_ + "/s";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size());
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~BenchServer()
    {
        thread_.join();
        close(listener_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    void serve()
    {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int err = 0;
        LRPC2ServerSession* ss = LRPC2Accept(fd, fd, 10, table(), 1, &err, nullptr);
        LRPC2Msg* reply = LRPC2MsgNew(10, table(), 48, nullptr);
        LRPC2MsgAddUInt(reply, 1);
        LRPC2MsgFinalize(reply);
        while (ss != nullptr) {
            LRPC2Msg* req = LRPC2ServerReceive(fd, ss, 10, &err, 0);
            if (req == nullptr)
                break;
            LRPC2MsgFree(req);
            if (LRPC2ServerReply(fd, ss, reply, 10) != 0)
                break;
        }
        LRPC2MsgFree(reply);
        LRPC2ServerSessionFree(ss);
        close(fd);
    }
    std::string dir_, path_;
    int listener_ = -1;
    std::thread thread_;
};

void BM_ExchangeRoundTrip(benchmark::State& state)
{
    BenchServer server;
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(server.path().c_str(), table(), 5, 10, 5, 1, &err);
    if (s == nullptr) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<unsigned char> payload(4096, 0x33);
    LRPC2Msg* req = LRPC2MsgNew(10, table(), 48, nullptr);
    LRPC2MsgAddBlob(req, payload.data(), payload.size());
    LRPC2MsgFinalize(req);
    // Any allocation as large as the request on this thread would be a copy
    // of its bytes (the reply is small; the signature copies header+body of
    // the frame it signs, which is counted apart).
    t_bigThreshold = payload.size();
    t_bigAllocations = 0;
    for (auto _ : state) {
        LRPC2Msg* reply = LRPC2Exchange(s, req, 10, &err);
        LRPC2MsgFree(reply);
    }
    long big = t_bigAllocations;
    t_bigThreshold = 0;
    state.counters["round_trips_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Signing makes one temporary copy per frame; the request itself is sent
    // from its own bytes.
    state.counters["request_copies"] = static_cast<double>(big) / state.iterations() - 1.0;
    LRPC2MsgFree(req);
    LRPC2SessionFree(s);
}
BENCHMARK(BM_ExchangeRoundTrip)->UseRealTime();

}  // namespace
