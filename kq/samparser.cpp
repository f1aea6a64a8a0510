// The text form of the application data: "|"-joined key=value pairs, a
// pair holding "|" behind "@<length> ".
#include "kq/samparser.h"

#include <cstdint>

#include "runtime/error_util.h"
#include "runtime/safe_util.h"
#include "runtime/string_util.h"

namespace vexo::sam {

// Converts application data between its text form and typed values. Reading goes from
// SplitAppData, which cuts the text into tokens, through ParseAppData, which makes a key-value
// map, to the Parse functions, which take values with GetAppValue and a default per key. Writing
// goes through AppendAppValue, which leaves out empty values and puts a length in front of values
// holding "|". The Format functions omit most values that equal the reader's default, so a
// writer's omissions and its reader's defaults must change together. Nothing is kept between
// calls.
const char* const kBadAppData = "bad app data";

namespace {

// Seconds between 1601-01-01 and 1970-01-01, and file-time units a second.
constexpr long kEpochDelta = 11644473600L;
// The constants and file times here need a 64-bit long: 1970 alone is 116444736000000000 in
// file-time units.
constexpr long kUnitsPerSecond = 10000000L;

// The length of a "@N " prefix at pos; raises for a number that is
// missing or not followed at once by a space (a negative one has no digit
// after "@"). bodyStart is the first character after the space.
size_t prefixedLength(const std::string& text, size_t pos, size_t& bodyStart)
{
    size_t at = pos + 1;
    size_t length = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Anything past the text's end is cut to it, so the sum stays small.
        if (length <= text.size())
            length = length * 10 + static_cast<size_t>(text[at] - '0');
        digits = true;
        ++at;
    }
    // "@ x" has no digits, "@5" ends too early and "@5x" lacks the space; all three raise. Passing
    // this test also means bodyStart is at most text.size().
    if (!digits || at >= text.size() || text[at] != ' ')
        throw BadDataException(__FILE__, __LINE__, kBadAppData, 0);
    bodyStart = at + 1;
    return length;
}

std::string fileTimeText(long fileTime) { return longToString(fileTime); }

long readTime(const AppData& data, const char* key)
{
    long value = 0;
    // An absent key is read as "0", which the callers use as "no time".
    stringToLong(value, GetAppValue(data, key, "0"));
    return value;
}

std::string intText(int value) { return longToString(value); }

// Decimal with an optional sign, stopping at the first non-digit.
int readDecimalInt(const std::string& text)
{
    // An empty text or one without leading digits gives 0, "12abc" gives 12, and "0x10" gives 0
    // because reading stops at the "x".
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    // Unsigned arithmetic: an overlong number wraps instead of overflowing.
    uint32_t sum = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        sum = sum * 10u + static_cast<uint32_t>(text[at] - '0');
    // Negation is done modulo 2^32 too: "-8" gives 0xFFFFFFF8, which becomes -8 as an int.
    if (negative)
        sum = 0u - sum;
    return static_cast<int>(sum);
}

}  // namespace

long FileTimeToUnix(long fileTime)
{
    // Zero means no limit and has to stay zero; the formula would turn it into -11644473600.
    if (fileTime == 0)
        return 0;
    // The division drops fractions of a second: 116444736010000000 gives 11644473601, less the
    // delta 1.
    return fileTime / kUnitsPerSecond - kEpochDelta;
}

namespace {

// The inverse of FileTimeToUnix for whole seconds, without its special case for 0: here 0 gives
// 116444736000000000. Callers therefore leave out a zero time before converting.
long secondsToFileTime(long seconds)
{
    return static_cast<long>(static_cast<uint64_t>(seconds) * static_cast<uint64_t>(kUnitsPerSecond) +
                             static_cast<uint64_t>(kEpochDelta) * static_cast<uint64_t>(kUnitsPerSecond));
}

}  // namespace

// ---- Pairs ----

void AppendAppValue(std::string& text, const std::string& key, const std::string& value)
{
    // A reader cannot tell an empty value from an absent one afterwards; it sees its default for
    // the key.
    if (value.empty())
        return;
    if (!text.empty())
        text += '|';
    // Only the value is searched, so a key must not contain "|" itself, nor "=", at which the
    // reader splits.
    if (value.find('|') != std::string::npos) {
        text += '@';
        // The length covers key, "=" and value in bytes: cmd with "a|b" is 3 + 1 + 3, written "@7
        // cmd=a|b".
        text += longToString(static_cast<long>(key.size() + 1 + value.size()));
        text += ' ';
    }
    text += key;
    text += '=';
    text += value;
}

std::vector<std::string> SplitAppData(char separator, const std::string& text)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        // Only a "@" at the start of a token is a prefix; in "cmd=a@b" it is ordinary text.
        if (text[pos] == '@') {
            size_t body = 0;
            const size_t length = prefixedLength(text, pos, body);
            const size_t available = text.size() - body;
            // A length beyond the end of the text is not an error; the token is then whatever
            // remains.
            const size_t taken = length < available ? length : available;
            // In "@7 cmd=a|b|form=1" the body starts at 3, the token is "cmd=a|b", and reading
            // goes on at 3 + 7 + 1 = 11, the "f". After a last token pos may be one past the end,
            // which the loop condition accepts.
            tokens.push_back(text.substr(body, taken));
            // The character behind the token is the separator.
            pos = taken < length ? text.size() : body + length + 1;
            continue;
        }
        const size_t next = text.find(separator, pos);
        if (next == std::string::npos) {
            tokens.push_back(text.substr(pos));
            break;
        }
        tokens.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return tokens;
}

AppData ParseAppData(const std::string& text)
{
    AppData data;
    for (const std::string& token : SplitAppData('|', text)) {
        // Splitting at the first "=" keeps later ones in the value: "add=A=1" gives key "add" and
        // value "A=1".
        const size_t equals = token.find('=');
        if (equals == std::string::npos)
            continue;
        data[token.substr(0, equals)] = token.substr(equals + 1);
    }
    return data;
}

std::string GetAppValue(const AppData& data, const std::string& key, const std::string& def)
{
    const auto found = data.find(key);
    // The default stands in only for an absent key. A key with nothing behind "=" returns the
    // empty text, so "timebox=" fails the size test in ParseRoleData instead of meaning all hours.
    return found == data.end() ? def : found->second;
}

// ---- Store ----

void ParseStoreData(const std::string& text, long& asgTime, long& roleTime, long& rightTime)
{
    const AppData data = ParseAppData(text);
    // Store times stay in file-time units, unlike assignment times, which are converted to
    // seconds.
    asgTime = readTime(data, "asgtime");
    roleTime = readTime(data, "roletime");
    rightTime = readTime(data, "righttime");
}

std::string FormatStoreData(long asgTime, long roleTime, long rightTime)
{
    std::string text;
    // A zero time is written as "0", which is not empty, so all three keys appear in the text.
    AppendAppValue(text, "asgtime", fileTimeText(asgTime));
    AppendAppValue(text, "roletime", fileTimeText(roleTime));
    AppendAppValue(text, "righttime", fileTimeText(rightTime));
    return text;
}

// ---- Role ----

void ParseRoleData(const std::string& text, std::string& timebox, int& sysrights, bool& allowLocalUser,
                   bool& visible, std::string& customAttr)
{
    const AppData data = ParseAppData(text);
    // 42 times "F" decodes to 21 bytes of 0xFF, the box that the role loader recognises as all
    // hours.
    const std::string hex = GetAppValue(data, "timebox", std::string(2 * kTimeboxBytes, 'F'));
    // Checked before decoding into the fixed array and before an output is set, so a bad box
    // leaves the caller's variables unchanged.
    if (hex.size() != 2 * kTimeboxBytes)
        throw BadDataException(__FILE__, __LINE__, kBadAppData, 0);
    uint8_t bytes[kTimeboxBytes];
    hexToBytes(hex, bytes, kTimeboxBytes);
    // The explicit length is needed because a box may contain zero bytes, which would otherwise
    // end the string early.
    timebox.assign(reinterpret_cast<const char*>(bytes), kTimeboxBytes);
    customAttr = GetAppValue(data, "customAttr", "");
    sysrights = readDecimalInt(GetAppValue(data, "sysrights", "0"));
    // The two flags fall back in opposite ways: an unknown word such as "yes" leaves local users
    // disallowed but the role visible.
    allowLocalUser = toLower(GetAppValue(data, "allowlocaluser", "false")) == "true";
    visible = toLower(GetAppValue(data, "visible", "true")) != "false";
}

std::string FormatRoleData(const std::string& timebox, int sysrights, bool allowLocalUser, bool visible,
                           const std::string& customAttr)
{
    std::string text;
    // An empty box is left out and reads back as all hours. Any other box must be exactly 21
    // bytes, or ParseRoleData rejects the text.
    if (!timebox.empty())
        AppendAppValue(text, "timebox",
                       bytesToHex(reinterpret_cast<const uint8_t*>(timebox.data()), timebox.size()));
    AppendAppValue(text, "customAttr", customAttr);
    if (sysrights != 0)
        AppendAppValue(text, "sysrights", intText(sysrights));
    AppendAppValue(text, "allowlocaluser", allowLocalUser ? "true" : "false");
    AppendAppValue(text, "visible", visible ? "true" : "false");
    return text;
}

// ---- PAM right ----

void ParsePamData(const std::string& text, std::string& application)
{
    application = GetAppValue(ParseAppData(text), "app", "");
}

std::string FormatPamData(const std::string& application)
{
    std::string text;
    AppendAppValue(text, "app", application);
    return text;
}

// ---- Command right ----

void ParseCommandData(const std::string& text, std::string& command, int& form, std::string& runas,
                      std::string& shellRunas, int& priority, int& umask, std::string& keepEnv,
                      std::string& delEnv, std::string& path, std::string& addEnv, int& flags,
                      std::string& seRole, std::string& seType, std::string& digest)
{
    const AppData data = ParseAppData(text);
    command = GetAppValue(data, "cmd", "");
    form = readDecimalInt(GetAppValue(data, "form", "0"));
    runas = GetAppValue(data, "elevorunas", "");
    const std::string runasGroup = GetAppValue(data, "elevorunasgroup", "");
    // User and group are joined into one value: "root" and "wheel" give "root:wheel", and a group
    // without a user gives ":wheel".
    if (!runasGroup.empty())
        runas += ":" + runasGroup;
    shellRunas = GetAppValue(data, "elevshrunas", "");
    priority = readDecimalInt(GetAppValue(data, "pri", "0"));
    keepEnv = GetAppValue(data, "keep", "");
    delEnv = GetAppValue(data, "del", "");
    path = GetAppValue(data, "path", "");
    addEnv = GetAppValue(data, "add", "");
    flags = readDecimalInt(GetAppValue(data, "flags", "0"));
    // The mask is read as decimal, not octal, so the usual 022 appears in the text as "umask=18".
    umask = readDecimalInt(GetAppValue(data, "umask", "0"));
    seRole = GetAppValue(data, "serole", "");
    seType = GetAppValue(data, "setype", "");
    digest = GetAppValue(data, "digest", "");
}

std::string FormatCommandData(const std::string& command, int form, const std::string& runas,
                              const std::string& shellRunas, int priority, int umask, const std::string& keepEnv,
                              const std::string& delEnv, const std::string& path, const std::string& addEnv,
                              int flags, const std::string& seRole, const std::string& seType,
                              const std::string& digest)
{
    std::string text;
    AppendAppValue(text, "cmd", command);
    if (form != 0)
        AppendAppValue(text, "form", intText(form));
    // Reverses the join in ParseCommandData. Only exactly two parts are split into user and group;
    // "a:b:c", or "root:" with nothing behind the colon, is written whole under elevorunas.
    const std::vector<std::string> runasParts = SplitAppData(':', runas);
    if (runasParts.size() == 2) {
        AppendAppValue(text, "elevorunas", runasParts[0]);
        AppendAppValue(text, "elevorunasgroup", runasParts[1]);
    } else {
        AppendAppValue(text, "elevorunas", runas);
    }
    AppendAppValue(text, "elevshrunas", shellRunas);
    if (priority != 0)
        AppendAppValue(text, "pri", intText(priority));
    AppendAppValue(text, "keep", keepEnv);
    AppendAppValue(text, "del", delEnv);
    AppendAppValue(text, "path", path);
    AppendAppValue(text, "add", addEnv);
    if (flags != 0)
        AppendAppValue(text, "flags", intText(flags));
    if (umask != 0)
        AppendAppValue(text, "umask", intText(umask));
    AppendAppValue(text, "serole", seRole);
    AppendAppValue(text, "setype", seType);
    AppendAppValue(text, "digest", digest);
    return text;
}

// ---- Assignment ----

void ParseAssignmentData(const std::string& text, long& start, long& end, std::string& ptype,
                         std::string& customAttr)
{
    const AppData data = ParseAppData(text);
    // Lower-cased so that callers can compare it directly; FormatAssignmentData writes the type as
    // given.
    ptype = toLower(GetAppValue(data, "ptype", "g"));
    customAttr = GetAppValue(data, "customAttr", "");
    start = FileTimeToUnix(readTime(data, "start"));
    end = FileTimeToUnix(readTime(data, "end"));
}

std::string FormatAssignmentData(long start, long end, const std::string& ptype, const std::string& customAttr)
{
    std::string text;
    AppendAppValue(text, "ptype", ptype);
    AppendAppValue(text, "customAttr", customAttr);
    // The test is needed because a zero start or end means no limit, while its conversion would
    // write the file time of 1970.
    if (start != 0)
        AppendAppValue(text, "start", fileTimeText(secondsToFileTime(start)));
    if (end != 0)
        AppendAppValue(text, "end", fileTimeText(secondsToFileTime(end)));
    return text;
}

// ---- Computer role ----

void ParseComputerRoleData(const std::string& text, std::string& group, std::string& customAttr)
{
    const AppData data = ParseAppData(text);
    // Neither key is required; an absent group gives an empty name, not an exception.
    group = GetAppValue(data, "group", "");
    customAttr = GetAppValue(data, "customAttr", "");
}

std::string FormatComputerRoleData(const std::string& group, const std::string& customAttr)
{
    std::string text;
    AppendAppValue(text, "group", group);
    AppendAppValue(text, "customAttr", customAttr);
    return text;
}

}  // namespace vexo::sam
