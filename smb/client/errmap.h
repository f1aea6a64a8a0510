// Error mappers: the code of one family of failures (C library, Kerberos,
// the network layer, client-side and server-side SMB) to a short text for
// a user and to an errno value, and ErrMaps, which finds the mapper of a
// family by name.
//
// The five mappers are process-wide constants: building them only sets
// their table pointers, so nothing runs before main but that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace vexo {

// One row of a mapping table; tables are searched from the first row and
// the first equal code wins.
struct ErrMapRow {
    int32_t code;
    int32_t mapped;  // errno
    const char* text;
};

class ErrMapper {
public:
    constexpr ErrMapper() = default;
    ErrMapper(const ErrMapper&) = delete;
    ErrMapper& operator=(const ErrMapper&) = delete;
    virtual ~ErrMapper();

    virtual bool mapCode(int32_t code, int& mapped) const = 0;
    // A hit stores the row's errno and answers true.
    virtual bool lookupCode(const ErrMapRow* table, std::size_t rows, int32_t code, int& mapped) const;
    virtual bool mapText(int32_t code, std::string& text) const = 0;
    // A hit assigns the row's text and answers true.
    virtual bool lookupText(const ErrMapRow* table, std::size_t rows, int32_t code, std::string& text) const;
    // Called when a registry lets go of the mapper; nothing for these.
    virtual void release() const;
};

// The code itself; strerror's text.
class ClibErrMapper : public ErrMapper {
public:
    constexpr ClibErrMapper() = default;
    bool mapCode(int32_t code, int& mapped) const override;
    bool mapText(int32_t code, std::string& text) const override;
};

// The Kerberos table; otherwise the code itself and "Kerberos: " with the
// Kerberos library's text.
class KerbErrMapper : public ErrMapper {
public:
    constexpr KerbErrMapper(const ErrMapRow* table, std::size_t rows) : m_table(table), m_rows(rows) {}
    bool mapCode(int32_t code, int& mapped) const override;
    bool mapText(int32_t code, std::string& text) const override;

private:
    const ErrMapRow* m_table;
    std::size_t m_rows;
};

// Codes below 1000 as the C library's; the state machine's and the socket
// layer's codes from the network table.
class NetifErrMapper : public ErrMapper {
public:
    constexpr NetifErrMapper(const ErrMapRow* table, std::size_t rows) : m_table(table), m_rows(rows) {}
    bool mapCode(int32_t code, int& mapped) const override;
    bool mapText(int32_t code, std::string& text) const override;

private:
    const ErrMapRow* m_table;
    std::size_t m_rows;
};

// Client-side SMB codes, from the client table only.
class SmbClientErrMapper : public ErrMapper {
public:
    constexpr SmbClientErrMapper(const ErrMapRow* table, std::size_t rows) : m_table(table), m_rows(rows) {}
    bool mapCode(int32_t code, int& mapped) const override;
    bool mapText(int32_t code, std::string& text) const override;

private:
    const ErrMapRow* m_table;
    std::size_t m_rows;
};

// NT status and RPC codes of a server, from the server table only.
class SmbServerErrMapper : public ErrMapper {
public:
    constexpr SmbServerErrMapper(const ErrMapRow* table, std::size_t rows) : m_table(table), m_rows(rows) {}
    bool mapCode(int32_t code, int& mapped) const override;
    bool mapText(int32_t code, std::string& text) const override;

private:
    const ErrMapRow* m_table;
    std::size_t m_rows;
};

// The process-wide mappers (smb/client/errmap_tables.cpp).
extern const ClibErrMapper clibErrMapper;
extern const KerbErrMapper kerbErrMapper;
extern const NetifErrMapper netifErrMapper;
extern const SmbClientErrMapper smbClientErrMapper;
extern const SmbServerErrMapper smbServerErrMapper;

// Family name (compared bytewise) to mapper (not owned: released through
// release() when the entry goes).
class ErrMaps {
public:
    // With registerDefaults: "ClibException" and "IOException" to the C
    // library mapper, "KerberosException", "NetifException",
    // "SmbClientException" and "SmbServerException" to theirs.
    explicit ErrMaps(bool registerDefaults);
    ErrMaps(const ErrMaps&) = delete;
    ErrMaps& operator=(const ErrMaps&) = delete;
    virtual ~ErrMaps();

    // Adds the entry or replaces the mapper of an existing one.
    void set(const std::string& family, const ErrMapper* mapper);
    // The family mapper's mapCode; without a mapper, or when it answers
    // false, stores def and answers false.
    bool mapCode(const std::string& family, int32_t code, int& mapped, int def) const;
    // The family mapper's mapText; without a mapper, or when it answers
    // false, assigns defaultText when one is given. Answers the mapper's
    // result (false without one).
    bool mapText(const std::string& family, int32_t code, std::string& text, const char* defaultText) const;
    void remove(const std::string& family);

private:
    std::map<std::string, const ErrMapper*> m_maps;
};

}  // namespace vexo
