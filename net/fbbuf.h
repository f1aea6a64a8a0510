// Packs variable-sized pieces into one caller-owned block from both ends:
// front pieces grow upwards, back pieces grow downwards, until they meet. The
// reentrant resolver functions use it to place a struct hostent and all it
// points to inside the caller's buffer without touching the heap.
#pragma once

#include <cstddef>
#include <string>

namespace vexo {

class FBBufCtrl {
public:
    // front = buffer, back = buffer + length (both null for a null buffer);
    // both alignments set to alignment (0 = none, else a power of two).
    // Nothing is checked here: every allocation validates first.
    FBBufCtrl(void* buffer, size_t length, size_t alignment);

    void setFrontAlign(size_t alignment) { frontAlign = alignment; }
    void setBackAlign(size_t alignment) { backAlign = alignment; }

    // BadDataException (code 0) for a null block or an alignment that is
    // not a power of two.
    void checkValid() const;

    // size bytes from the front (start aligned up) or from the back (start
    // aligned down). BufferFullException "FBBufCtrl - Insufficient space"
    // (code 28) when they do not fit; front and back are then unchanged.
    char* fAlloc(size_t size);
    char* bAlloc(size_t size);

    // Copies length bytes (plus a zero byte with terminate) and returns the
    // copy.
    char* fCopy(const void* source, size_t length, bool terminate);
    char* fCopyString(const char* text);
    char* fCopyString(const std::string& text);
    char* bCopy(const void* source, size_t length, bool terminate);
    char* bCopyString(const char* text);
    char* bCopyString(const std::string& text);

    // printf-style text at the front, zero-terminated, without front
    // alignment. BufferFullException (code 28) when it does not fit; the
    // free space may then hold a cut text.
    char* fsprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    char* frontPtr() const { return front; }
    char* backPtr() const { return back; }

private:
    char* front;
    char* back;
    size_t frontAlign;
    size_t backAlign;
};

}  // namespace vexo
