// MlockAlloc: the allocator of strings that carry secrets (passwords, keys).
// Memory comes from malloc and goes back with free; the users of such a
// string zero-fill its characters before they release it (wipeSecret).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace vexo {

template <typename T>
class MlockAlloc {
public:
    using value_type = T;

    MlockAlloc() noexcept = default;
    template <typename U>
    MlockAlloc(const MlockAlloc<U>&) noexcept {}

    T* allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* memory = std::malloc(count * sizeof(T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) noexcept { std::free(memory); }

    template <typename U>
    bool operator==(const MlockAlloc<U>&) const noexcept { return true; }
};

// A string of secret characters.
using SecretString = std::basic_string<char, std::char_traits<char>, MlockAlloc<char>>;

// Overwrites every character the string holds, up to its capacity, with
// zeros and empties it; the storage stays allocated.
void wipeSecret(SecretString& secret) noexcept;

}  // namespace vexo
