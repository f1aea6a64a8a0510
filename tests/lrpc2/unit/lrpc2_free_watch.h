// Observes the bytes of one block at the moment it is freed, so tests can
// prove that secrets were wiped before release.
#pragma once

#include <cstddef>
#include <vector>

namespace lrpc2test {

class FreeWatch {
public:
    FreeWatch(const void* block, size_t length);
    ~FreeWatch();
    FreeWatch(const FreeWatch&) = delete;
    FreeWatch& operator=(const FreeWatch&) = delete;

    bool seen() const;
    const std::vector<unsigned char>& bytes() const;
    // False in sanitizer builds, whose allocator cannot be interposed.
    static bool available();
};

}  // namespace lrpc2test
