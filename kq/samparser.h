// The application data of the authorization store's directory objects: the
// one attribute (msDS-AzApplicationData) that carries what is particular to
// this system. Two forms: the text form of hierarchical zones (key=value
// pairs joined by "|", a pair holding "|" written behind "@<length> ") and
// the classic form of classic zones (a binary record as hexadecimal text,
// a 39-byte header and a body per kind). One reader and one writer per
// kind; the loaders call only the readers, the writers give the canonical
// text (and build test data).
//
// Every failure is BadDataException "bad app data": a classic text of odd
// length or too short for a read, a role "timebox" that is not 42 digits, a
// "@" prefix that is malformed (negative, missing or not followed by a
// space), a string too long for the classic form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kq/timebox.h"

namespace vexo::sam {

// The text of every failure of this unit.
extern const char* const kBadAppData;

// Command flag bits that the classic form carries (items 4-6, 8, 10).
enum ClassicCommandFlags : int {
    CLASSIC_FLAG_1 = 0x01,
    CLASSIC_FLAG_2 = 0x02,
    CLASSIC_FLAG_4 = 0x04,
    CLASSIC_FLAG_8 = 0x08,
    CLASSIC_FLAG_10 = 0x10,
};

// ---- Text form: pairs ----

using AppData = std::map<std::string, std::string>;

// Appends key=value when value is not empty: "|" first when text is not
// empty, and "@<length of the pair> " in front of a pair whose value holds
// "|".
void AppendAppValue(std::string& text, const std::string& key, const std::string& value);
// The tokens between separators; a token that starts with "@N " is the N
// characters after the space, and the character behind it is skipped
// unseen. No empty last token; adjacent separators give an empty token.
std::vector<std::string> SplitAppData(char separator, const std::string& text);
// Pairs split at their first "="; tokens without "=" ignored; a later key
// replaces an earlier one; keys compared exactly.
AppData ParseAppData(const std::string& text);
// The key's value, or def when absent.
std::string GetAppValue(const AppData& data, const std::string& key, const std::string& def);

// ---- Text form: the kinds ----

// Store times, Windows file-time units; absent keys give 0.
void ParseStoreData(const std::string& text, long& asgTime, long& roleTime, long& rightTime);
std::string FormatStoreData(long asgTime, long roleTime, long rightTime);

// Role: the 21-byte time box (all hours when absent), system rights, local
// users allowed (only "true"), visible (all but "false"), custom text.
void ParseRoleData(const std::string& text, std::string& timebox, int& sysrights, bool& allowLocalUser,
                   bool& visible, std::string& customAttr);
std::string FormatRoleData(const std::string& timebox, int sysrights, bool allowLocalUser, bool visible,
                           const std::string& customAttr);

void ParsePamData(const std::string& text, std::string& application);
std::string FormatPamData(const std::string& application);

// Command right; runas is the user, then ":" and the group when there is one.
void ParseCommandData(const std::string& text, std::string& command, int& form, std::string& runas,
                      std::string& shellRunas, int& priority, int& umask, std::string& keepEnv,
                      std::string& delEnv, std::string& path, std::string& addEnv, int& flags,
                      std::string& seRole, std::string& seType, std::string& digest);
std::string FormatCommandData(const std::string& command, int form, const std::string& runas,
                              const std::string& shellRunas, int priority, int umask, const std::string& keepEnv,
                              const std::string& delEnv, const std::string& path, const std::string& addEnv,
                              int flags, const std::string& seRole, const std::string& seType,
                              const std::string& digest);

// Assignment: start and end in seconds since 1970 (0 = no limit), the
// principal type lower-cased ("g" when absent), custom text.
void ParseAssignmentData(const std::string& text, long& start, long& end, std::string& ptype,
                         std::string& customAttr);
std::string FormatAssignmentData(long start, long end, const std::string& ptype, const std::string& customAttr);

void ParseComputerRoleData(const std::string& text, std::string& group, std::string& customAttr);
std::string FormatComputerRoleData(const std::string& group, const std::string& customAttr);

// Windows file time to seconds since 1970; 0 stays 0.
long FileTimeToUnix(long fileTime);

// ---- Classic form ----

// The decoded bytes of a classic text and a cursor over them.
class HexDataReader {
public:
    // Raises for a text of odd length; other characters than hex digits
    // decode as 0.
    explicit HexDataReader(const std::string& text);

    // Raises unless n bytes remain after the cursor.
    void need(size_t n) const;
    // Moves the cursor; raises when pos is past the end.
    void seek(size_t pos);
    size_t position() const noexcept { return m_pos; }
    size_t remaining() const noexcept { return m_bytes.size() - m_pos; }

    // Big-endian, unsigned; each checks with need first.
    uint8_t readByte();
    uint16_t read16();
    uint32_t read32();
    uint64_t read64();
    // 16-bit length and that many bytes.
    std::string readString();
    // n raw bytes.
    std::string readBytes(size_t n);

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

// value as hexadecimal of width 8, 16, 32 or 64 bits (64: eight zero digits
// and the low 32 bits); upper-case digits.
std::string HexInt(uint64_t value, int width);
// 16-bit length and the bytes; raises above 65535 bytes.
std::string HexString(const std::string& value);
// The 39-byte header: body offset 0x27, the time box (21 x 0xFF when empty),
// start, end, 0.
std::string FormatClassicHeader(const std::string& timebox, uint32_t start = 0, uint32_t end = 0);

// Role: the header's time box; bits 0x10 and 0x20 of sysrights set from
// "agentrix.classiczone.auditlevel" (0 and 2), its other bits left alone.
void ParseClassicRoleData(const std::string& text, std::string& timebox, int& sysrights);
void ParseClassicPamData(const std::string& text, std::string& application);
// add env stays as the caller set it when the text ends after the path.
void ParseClassicCommandData(const std::string& text, std::string& command, int& form, std::string& runas,
                             int& priority, int& umask, std::string& keepEnv, std::string& delEnv,
                             std::string& path, std::string& addEnv, int& flags);
void ParseClassicAssignmentData(const std::string& text, long& start, long& end);
void ParseClassicApplicationData(const std::string& text, bool& enabled);

std::string FormatClassicRoleData(const std::string& timebox);
std::string FormatClassicPamData(const std::string& application);
std::string FormatClassicCommandData(const std::string& command, int form, const std::string& runas, int priority,
                                     int umask, const std::string& keepEnv, const std::string& delEnv,
                                     const std::string& path, const std::string& addEnv, int flags);
std::string FormatClassicAssignmentData(uint32_t start, uint32_t end);
std::string FormatClassicApplicationData(uint8_t enabled);

}  // namespace vexo::sam
