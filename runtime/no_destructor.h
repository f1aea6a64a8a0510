// Holds a T that is built on first use and never destroyed, so process-wide
// registries and mutexes stay usable from any static initialiser and during
// static destruction at exit.
#pragma once

#include <new>
#include <utility>

namespace vexo {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    ~NoDestructor() = default;  // deliberately leaves T alive

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(m_storage)); }
    T* operator->() noexcept { return &get(); }
    T& operator*() noexcept { return get(); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace vexo
