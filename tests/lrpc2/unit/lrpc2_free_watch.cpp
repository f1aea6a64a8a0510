#include "tests/lrpc2/unit/lrpc2_free_watch.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LRPC2_NO_FREE_WATCH 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LRPC2_NO_FREE_WATCH 1
#endif
#endif

namespace {

struct WatchState {
    const void* block = nullptr;
    size_t length = 0;
    bool seen = false;
    unsigned char bytes[4096];
};

WatchState& state()
{
    static WatchState s;
    return s;
}

}  // namespace

#ifndef LRPC2_NO_FREE_WATCH
extern "C" void __libc_free(void*);

// Interposes free() for the whole test program: records the watched block's
// bytes before handing it to glibc.
extern "C" void free(void* p)
{
    WatchState& s = state();
    if (p != nullptr && p == s.block) {
        std::memcpy(s.bytes, p, s.length);
        s.seen = true;
        s.block = nullptr;
    }
    __libc_free(p);
}
#endif

namespace lrpc2test {

FreeWatch::FreeWatch(const void* block, size_t length)
{
    WatchState& s = state();
    s.block = block;
    s.length = length < sizeof(s.bytes) ? length : sizeof(s.bytes);
    s.seen = false;
}

FreeWatch::~FreeWatch()
{
    state().block = nullptr;
}

bool FreeWatch::seen() const
{
    return state().seen;
}

const std::vector<unsigned char>& FreeWatch::bytes() const
{
    static std::vector<unsigned char> copy;
    copy.assign(state().bytes, state().bytes + state().length);
    return copy;
}

bool FreeWatch::available()
{
#ifdef LRPC2_NO_FREE_WATCH
    return false;
#else
    return true;
#endif
}

}  // namespace lrpc2test

// Test sources may be compiled together as one unit: the macro ends here.
#undef LRPC2_NO_FREE_WATCH
