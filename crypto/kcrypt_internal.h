// What the units of crypto/kcrypt share: the channel, the allocation failure
// code, the process-wide Kerberos context and its clones, and owners of
// secret buffers.
#pragma once

#include <cstddef>
#include <string>

#include "krb5/kerb_wrap.h"

namespace vexo {

inline constexpr const char* KCRYPT_CHANNEL = "lindra.util.kcrypt";

// The code raised when a result buffer cannot be allocated (ENOMEM).
inline constexpr int ALLOCATION_FAILED = 12;

// The unit's Kerberos context, made on first use; released at exit.
KerberosContext& kcryptContext();

// A clone of the unit's context for one operation, freed on every path.
class ContextClone {
public:
    ContextClone() : m_context(kcryptContext().clone()) {}
    ~ContextClone() { krb5_free_context(m_context); }
    ContextClone(const ContextClone&) = delete;
    ContextClone& operator=(const ContextClone&) = delete;

    krb5_context get() const { return m_context; }

private:
    krb5_context m_context;
};

// A buffer from memAlloc that is zero-filled and released with memFree
// unless handed out with release().
class WipedBuffer {
public:
    WipedBuffer(void* memory, size_t size) : m_memory(static_cast<unsigned char*>(memory)), m_size(size) {}
    ~WipedBuffer();
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;

    unsigned char* get() const { return m_memory; }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_memory != nullptr; }
    unsigned char* release()
    {
        unsigned char* memory = m_memory;
        m_memory = nullptr;
        return memory;
    }

private:
    unsigned char* m_memory;
    size_t m_size;
};

// Zero-fills the string's bytes (its size, not its capacity).
void wipeString(std::string& text) noexcept;

// A library data descriptor over the caller's bytes (not owned; the
// library does not write through an input's pointer).
inline krb5_data dataOf(const void* bytes, size_t length)
{
    krb5_data data{};
    data.magic = KV5M_DATA;
    data.length = static_cast<unsigned int>(length);
    data.data = const_cast<char*>(static_cast<const char*>(bytes));
    return data;
}

}  // namespace vexo
