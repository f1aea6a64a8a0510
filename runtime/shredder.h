// Holder of one secret text (password, key, ticket data). The text lives in
// one std::string that no operation of this class lets grow or reallocate;
// the destructor overwrites every byte of its storage with zeros before the
// storage is released, also when destroyed through a shared_ptr.
#pragma once

#include <cstddef>
#include <string>

namespace vexo {

class Shredder {
public:
    Shredder() = default;
    explicit Shredder(const char* secret);
    // The caller's string is copied; the caller wipes its own copy.
    explicit Shredder(const std::string& secret);
    // Takes the buffer over and wipes what the moved-from string keeps.
    explicit Shredder(std::string&& secret);
    Shredder(const char* bytes, size_t count);
    Shredder(const Shredder& other);
    Shredder(Shredder&& other) noexcept;
    // Assignment would reallocate the held buffer and leave the old bytes
    // in freed memory.
    Shredder& operator=(const Shredder&) = delete;
    Shredder& operator=(Shredder&&) = delete;
    ~Shredder();

    const std::string& str() const { return m_secret; }
    const char* c_str() const { return m_secret.c_str(); }
    const char* data() const { return m_secret.data(); }
    size_t size() const { return m_secret.size(); }
    size_t length() const { return m_secret.size(); }
    bool empty() const { return m_secret.empty(); }

    // Overwrites and empties the text now (the storage is kept).
    void wipe() noexcept;

private:
    static void wipeString(std::string& s) noexcept;
    std::string m_secret;
};

}  // namespace vexo
