#include "smb/client/errmap.h"

#include "krb5/kerb_wrap.h"
#include "runtime/osport.h"

namespace vexo {

namespace {

// Codes of the state machine and the socket layer start here.
constexpr int32_t kFirstNetifCode = 1000;

}  // namespace

// ---- ErrMapper ----------------------------------------------------------

ErrMapper::~ErrMapper() = default;

bool ErrMapper::lookupCode(const ErrMapRow* table, std::size_t rows, int32_t code, int& mapped) const
{
    for (std::size_t i = 0; i < rows; ++i) {
        if (table[i].code == code) {
            mapped = table[i].mapped;
            return true;
        }
    }
    return false;
}

bool ErrMapper::lookupText(const ErrMapRow* table, std::size_t rows, int32_t code, std::string& text) const
{
    for (std::size_t i = 0; i < rows; ++i) {
        if (table[i].code == code) {
            text = table[i].text;
            return true;
        }
    }
    return false;
}

void ErrMapper::release() const {}

// ---- the five mappers ---------------------------------------------------

bool ClibErrMapper::mapCode(int32_t code, int& mapped) const
{
    mapped = code;
    return true;
}

bool ClibErrMapper::mapText(int32_t code, std::string& text) const
{
    char buffer[256];
    buffer[0] = '\0';
    safeStrerror(code, buffer, sizeof(buffer));
    if (buffer[0] == '\0')
        return false;
    text = buffer;
    return true;
}

bool KerbErrMapper::mapCode(int32_t code, int& mapped) const
{
    if (!lookupCode(m_table, m_rows, code, mapped))
        mapped = code;
    return true;
}

bool KerbErrMapper::mapText(int32_t code, std::string& text) const
{
    if (!lookupText(m_table, m_rows, code, text))
        text = krb5ErrorText(code, "Kerberos");
    return true;
}

bool NetifErrMapper::mapCode(int32_t code, int& mapped) const
{
    if (code < kFirstNetifCode)
        return clibErrMapper.mapCode(code, mapped);
    return lookupCode(m_table, m_rows, code, mapped);
}

bool NetifErrMapper::mapText(int32_t code, std::string& text) const
{
    if (code < kFirstNetifCode)
        return clibErrMapper.mapText(code, text);
    return lookupText(m_table, m_rows, code, text);
}

bool SmbClientErrMapper::mapCode(int32_t code, int& mapped) const
{
    return lookupCode(m_table, m_rows, code, mapped);
}

bool SmbClientErrMapper::mapText(int32_t code, std::string& text) const
{
    return lookupText(m_table, m_rows, code, text);
}

bool SmbServerErrMapper::mapCode(int32_t code, int& mapped) const
{
    return lookupCode(m_table, m_rows, code, mapped);
}

bool SmbServerErrMapper::mapText(int32_t code, std::string& text) const
{
    return lookupText(m_table, m_rows, code, text);
}

// ---- ErrMaps ------------------------------------------------------------

ErrMaps::ErrMaps(bool registerDefaults)
{
    if (!registerDefaults)
        return;
    set("ClibException", &clibErrMapper);
    set("IOException", &clibErrMapper);
    set("KerberosException", &kerbErrMapper);
    set("NetifException", &netifErrMapper);
    set("SmbClientException", &smbClientErrMapper);
    set("SmbServerException", &smbServerErrMapper);
}

ErrMaps::~ErrMaps()
{
    for (const auto& [family, mapper] : m_maps)
        mapper->release();
    m_maps.clear();
}

void ErrMaps::set(const std::string& family, const ErrMapper* mapper)
{
    m_maps[family] = mapper;
}

bool ErrMaps::mapCode(const std::string& family, int32_t code, int& mapped, int def) const
{
    const auto it = m_maps.find(family);
    if (it != m_maps.end() && it->second != nullptr && it->second->mapCode(code, mapped))
        return true;
    mapped = def;
    return false;
}

bool ErrMaps::mapText(const std::string& family, int32_t code, std::string& text, const char* defaultText) const
{
    const auto it = m_maps.find(family);
    const bool found = it != m_maps.end() && it->second != nullptr && it->second->mapText(code, text);
    if (!found && defaultText != nullptr)
        text = defaultText;
    return found;
}

void ErrMaps::remove(const std::string& family)
{
    const auto it = m_maps.find(family);
    if (it == m_maps.end())
        return;
    const ErrMapper* mapper = it->second;
    m_maps.erase(it);
    if (mapper != nullptr)
        mapper->release();
}

}  // namespace vexo
