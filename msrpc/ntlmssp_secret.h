// Wiping of the NTLMSSP engine's secret strings (private to the component).
#pragma once

#include <string.h>

#include <string>

namespace vexo::ntlmssp {

inline void wipe(std::string& s) noexcept
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

// A secret member takes a new value: the old bytes are wiped first.
inline void replace(std::string& member, std::string value)
{
    wipe(member);
    member.swap(value);
    wipe(value);
}

// A temporary secret wiped when its scope ends.
class WipedString {
public:
    explicit WipedString(std::string value) : m_value(std::move(value)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { wipe(m_value); }
    const std::string& str() const { return m_value; }
    std::string& str() { return m_value; }

private:
    std::string m_value;
};

}  // namespace vexo::ntlmssp
