// The password field of a local account record: its characters are
// overwritten with zeros before the text is replaced and when the record
// is released.
#pragma once

#include <string>
#include <string_view>

#include "runtime/mlock_alloc.h"

namespace vexo {

class PasswordString {
public:
    PasswordString() = default;
    explicit PasswordString(std::string_view text) : m_text(text.data(), text.size()) {}
    PasswordString(const PasswordString& other) : m_text(other.m_text) {}
    PasswordString& operator=(const PasswordString& other)
    {
        if (this != &other)
            assign(other.view());
        return *this;
    }
    PasswordString& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    ~PasswordString() { wipeSecret(m_text); }

    std::string_view view() const noexcept { return {m_text.data(), m_text.size()}; }
    const char* c_str() const noexcept { return m_text.c_str(); }
    bool empty() const noexcept { return m_text.empty(); }
    size_t size() const noexcept { return m_text.size(); }
    bool startsWith(std::string_view prefix) const noexcept { return view().substr(0, prefix.size()) == prefix; }
    bool operator==(const PasswordString& other) const noexcept { return view() == other.view(); }

private:
    // The old characters are zeroed first, so a reallocation leaves none
    // of them behind in released memory.
    void assign(std::string_view text)
    {
        wipeSecret(m_text);
        m_text.assign(text.data(), text.size());
    }

    SecretString m_text;
};

}  // namespace vexo
