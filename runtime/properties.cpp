#include "runtime/properties.h"

#include "runtime/config_file.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/safe_util.h"
#include "runtime/setting.h"
#include "runtime/properties_logger.h"
#include "runtime/property_syntax.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

namespace vexo {

namespace {

const std::size_t kLineReserve = 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isKeySeparator(char c)
{
    return isSpace(c) || c == ':' || c == '=';
}

bool isCommentStart(char c)
{
    return c == '#' || c == '!';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True when the character at pos follows an odd run of backslashes.
bool escapedAt(const std::string& text, std::size_t pos)
{
    std::size_t run = 0;
    while (run < pos && text[pos - 1 - run] == '\\')
        ++run;
    return run % 2 == 1;
}

// The double and single quote states of a left-to-right scan: a quote that is
// not escaped toggles its state unless the other state is on.
struct QuoteState {
    bool inDouble = false;
    bool inSingle = false;

    void feed(const std::string& text, std::size_t pos)
    {
        char c = text[pos];
        if (c == '"' && !inSingle && !escapedAt(text, pos))
            inDouble = !inDouble;
        else if (c == '\'' && !inDouble && !escapedAt(text, pos))
            inSingle = !inSingle;
    }
    bool inside() const { return inDouble || inSingle; }
};

// Length of a "$" reference name starting at pos: the longest run of name
// characters, or one digit when it starts with a digit.
std::size_t nameLength(const std::string& text, std::size_t pos)
{
    if (pos < text.size() && isDigit(text[pos]))
        return 1;
    std::size_t end = pos;
    while (end < text.size() && detail::isNameChar(text[end]))
        ++end;
    return end - pos;
}

// Whitespace normalisation of a value (outside quotes): leading whitespace and
// whitespace after whitespace go, any other becomes one space, and one
// unescaped trailing whitespace character goes.
std::string normaliseValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    QuoteState quotes;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        quotes.feed(value, i);
        if (isSpace(c) && !quotes.inside()) {
            if (i == 0 || isSpace(value[i - 1]))
                continue;
            out += ' ';
            continue;
        }
        out += c;
    }
    if (!out.empty() && isSpace(out.back()) && !escapedAt(out, out.size() - 1))
        out.pop_back();
    return out;
}

char controlCharacter(char letter)
{
    switch (letter) {
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    default:
        return '\0';
    }
}

// "\f", "\n", "\r", "\t" and "\v" become their control characters, quotes or
// not.
std::string replaceControlEscapes(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    std::size_t backslashes = 0;
    for (char c : value) {
        if (c == '\\') {
            ++backslashes;
            out += c;
            continue;
        }
        char control = controlCharacter(c);
        if (backslashes % 2 == 1 && control != '\0')
            out.back() = control;
        else
            out += c;
        backslashes = 0;
    }
    return out;
}

// Published before the first load, so that records written during that load
// (which read "logger.destination") find the instance being loaded.
std::atomic<Properties*> g_instance{nullptr};

Mutex& creationMutex()
{
    static NoDestructor<Mutex> mutex;
    return mutex.get();
}

}  // namespace

bool StringCaseLessThan::operator()(const std::string& a, const std::string& b) const noexcept
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Properties::Properties(bool dumpAtDebug) : m_dumpAtDebug(dumpAtDebug) {}

void Properties::load(const std::string& path, bool expand)
{
    const ConfigFileText file = readConfigFile(path);
    if (file.ok()) {
        std::istringstream in(file.content);
        load(in, expand);
    }
    if (file.status == ConfigFileStatus::TOO_LARGE)
        VEXO_LOG(detail::propertiesLogger(), Logger::ERROR, "Unable to load property file: %s (%s)", path.c_str(),
                 file.reason().c_str());
    else if (!isLoaded())
        VEXO_LOG(detail::propertiesLogger(), Logger::ERROR, "Unable to load property file: %s", path.c_str());
}

void Properties::load(std::istream& in, bool expand)
{
    Lock lock(m_lock);
    clearDerivedLocked();
    m_revision.fetch_add(1, std::memory_order_acq_rel);
    m_loaded = false;
    m_changed = false;
    m_expand = expand;
    if (in.fail()) {
        VEXO_LOG(detail::propertiesLogger(), Logger::ERROR, "No property stream available");
        return;
    }
    setPredefinedVariablesLocked();

    std::string line;
    std::string continuation;
    line.reserve(kLineReserve);
    continuation.reserve(kLineReserve);
    std::string key;
    std::string value;
    while (!in.eof() && !in.fail()) {
        readLogicalLine(in, line, continuation, true);
        if (!parsePropertyLine(line, key, value))
            continue;
        std::string raw = substituteLocked(value);
        std::string final = raw;
        unescapeValue(final);
        stripQuotes(final);
        m_rawValues[key] = raw;
        m_values[key] = final;
    }
    m_loaded = !in.bad();
    m_changed = false;
    Logger::ReconfigureLevels(*this);
    logPropertiesLocked();
}

bool Properties::reload()
{
    Lock lock(m_lock);
    m_values.clear();
    clearDerivedLocked();
    m_revision.fetch_add(1, std::memory_order_acq_rel);
    m_variables.clear();
    m_loaded = false;
    load(CONFIG_PATH, true);
    return m_loaded;
}

void Properties::clearDerivedLocked()
{
    m_rawValues.clear();
    m_putKeys.clear();
    m_listDefaults.clear();
    m_listCache.clear();
    m_listStamps.clear();
}

void Properties::setPredefinedVariablesLocked()
{
    static const struct {
        const char* variable;
        const char* setting;
    } predefined[] = {
        {"JOINNAME", "host"}, {"PREW2KNAME", "prew2k.host"}, {"SITE", "site"},
        {"DOMAIN", "domain"}, {"ZONE", "zonename"},
    };
    for (const auto& entry : predefined) {
        std::string value;
        try {
            value = loadStoredSetting(entry.setting);
        } catch (const VEXOException&) {
            value = "<unknown>";
        }
        if (std::strcmp(entry.variable, "ZONE") == 0)
            value = zoneVariableValue(value);
        m_variables[entry.variable] = value;
    }
}

namespace {

// A process running with ids other than its caller's (a set-user-ID start,
// or a runner that kept the user's real uid) must not take configuration
// text from the environment, which is the caller's.
const char* trustedEnvironment(const std::string& name)
{
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid())
        return nullptr;
    return ::secure_getenv(name.c_str());
}

}  // namespace

std::string Properties::lookupVariableLocked(const std::string& name)
{
    std::string value = m_variables[name];
    if (!value.empty())
        return value;
    if (const char* env = trustedEnvironment(name); env != nullptr && env[0] != '\0')
        return env;
    auto earlier = m_rawValues.find(name);
    return earlier != m_rawValues.end() ? earlier->second : std::string();
}

std::string Properties::substituteLocked(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    QuoteState quotes;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '$') {
            quotes.feed(value, i);
            out += c;
            continue;
        }
        if (quotes.inSingle) {
            out += m_expand ? "$" : "$$";
            continue;
        }
        if (escapedAt(value, i)) {
            // The backslash is already out; unescaping turns "\$" into "$".
            out += m_expand ? "$" : "$\\$";
            continue;
        }
        std::size_t length = nameLength(value, i + 1);
        std::string name = value.substr(i + 1, length);
        i += length;
        if (!m_expand) {
            out += '$';
            if (!name.empty()) {
                out += name;
                out += '$';
            }
            continue;
        }
        if (name.empty())
            continue;
        std::string replacement = lookupVariableLocked(name);
        if (replacement.empty())
            continue;
        stripQuotes(replacement);
        out += replacement;
    }
    return out;
}

void Properties::logPropertiesLocked()
{
    LoggerPtr logger = detail::propertiesLogger();
    if (!logger || !logger->isLevelEnabled(Logger::DEBUG))
        return;
    int level = m_dumpAtDebug ? Logger::DEBUG : Logger::TRACE;
    for (const auto& [key, value] : m_values)
        VEXO_LOG(logger, level, "property: %s=%s", key.c_str(), value.c_str());
}

void Properties::put(const std::string& key, const std::string& value)
{
    Lock lock(m_lock);
    m_values[key] = value;
    m_rawValues[key] = value;
    m_putKeys.insert(key);
    m_listDefaults.erase(key);
    m_listCache.erase(key);
    m_listStamps.erase(key);
    m_changed = true;
    m_revision.fetch_add(1, std::memory_order_acq_rel);
}

void Properties::putIfEmpty(const std::string& key, const std::string& value)
{
    Lock lock(m_lock);
    auto found = m_values.find(key);
    if (found == m_values.end() || found->second.empty())
        put(key, value);
}

std::string Properties::get(const std::string& key, const std::string& def) const
{
    Lock lock(m_lock);
    auto found = m_values.find(key);
    return found != m_values.end() ? found->second : def;
}

std::string Properties::getValue(const std::string& key) const
{
    return get(key, std::string());
}

const std::string* Properties::fileRawLocked(const std::string& key) const
{
    if (m_putKeys.count(key) != 0)
        return nullptr;
    auto found = m_rawValues.find(key);
    return found != m_rawValues.end() ? &found->second : nullptr;
}

std::string Properties::getRaw(const std::string& key, const std::string& def) const
{
    Lock lock(m_lock);
    auto found = m_rawValues.find(key);
    return found != m_rawValues.end() ? found->second : def;
}

std::unique_ptr<PropertyMap> Properties::getWithPrefix(const std::string& prefix) const
{
    Lock lock(m_lock);
    std::unique_ptr<PropertyMap> result;
    // Keys that begin with the prefix (case ignored) are one run in the
    // strcasecmp order, starting at the prefix's own position.
    for (auto it = m_values.lower_bound(prefix); it != m_values.end(); ++it) {
        if (strncasecmp(it->first.c_str(), prefix.c_str(), prefix.size()) != 0)
            break;
        if (!result)
            result = std::make_unique<PropertyMap>();
        result->emplace(it->first, it->second);
    }
    return result;
}

PropertyMap::const_iterator Properties::findFirstWithPrefix(const std::string& prefix) const
{
    Lock lock(m_lock);
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) == 0)
            return it;
    }
    return m_values.end();
}

PropertyMap::const_iterator Properties::valuesEnd() const
{
    return m_values.end();
}

bool Properties::hasExactKey(const std::string& key) const
{
    Lock lock(m_lock);
    for (const auto& entry : m_values) {
        if (entry.first == key)
            return true;
    }
    return false;
}

void Properties::dump(std::ostream& out, const std::string& title) const
{
    Lock lock(m_lock);
    if (!title.empty())
        out << '#' << title << '\n';
    for (const auto& [key, value] : m_values)
        out << key << '=' << value << '\n';
}

void Properties::dump() const
{
    std::ofstream out("/dev/stderr");
    dump(out, "Properties dump");
}

std::string Properties::variable(const std::string& name) const
{
    Lock lock(m_lock);
    auto found = m_variables.find(name);
    return found != m_variables.end() ? found->second : std::string();
}

bool Properties::isLoaded() const
{
    Lock lock(m_lock);
    return m_loaded;
}

bool Properties::isChanged() const
{
    Lock lock(m_lock);
    return m_changed;
}

bool Properties::expands() const
{
    Lock lock(m_lock);
    return m_expand;
}

Properties& Props(bool dumpAtDebug, bool reload)
{
    Properties* instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        if (reload)
            instance->reload();
        return *instance;
    }
    Lock creation(creationMutex());
    instance = g_instance.load(std::memory_order_acquire);
    if (instance == nullptr) {
        // Never destroyed: records written at exit still read the destination.
        static NoDestructor<Properties> storage(dumpAtDebug);
        instance = &storage.get();
        // Readers on other threads wait on the instance lock until the load
        // is done.
        Lock loading(instance->m_lock);
        g_instance.store(instance, std::memory_order_release);
        instance->load(Properties::CONFIG_PATH, true);
    }
    return *instance;
}

std::string makePropertyKey(const std::string& prefix, const std::string& name, const std::string& suffix)
{
    std::string key = (prefix.empty() ? std::string("agentrix") : prefix) + "." + name;
    if (!suffix.empty())
        key += "." + suffix;
    return key;
}

void readLogicalLine(std::istream& in, std::string& line, std::string& continuation, bool skipComments)
{
    if (in.eof())
        return;
    line.clear();
    continuation.clear();
    std::getline(in, line);
    if (line.empty())
        return;
    bool comment = isCommentStart(line[0]);
    if (comment && skipComments)
        return;
    while (endsWithOddBackslashes(line) && !in.eof()) {
        continuation.clear();
        std::getline(in, continuation);
        if (comment) {
            std::size_t start = 0;
            while (start < continuation.size() && isCommentStart(continuation[start]))
                ++start;
            continuation.erase(0, start);
        }
        line.pop_back();
        line += ' ';
        line += continuation;
    }
}

void readPropertyLine(std::istream& in, std::string& line)
{
    std::string continuation;
    continuation.reserve(kLineReserve);
    readLogicalLine(in, line, continuation, true);
}

bool parsePropertyLine(const std::string& line, std::string& key, std::string& value)
{
    key.clear();
    value.clear();
    if (line.empty() || isCommentStart(line[0]))
        return false;
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start]))
        ++start;
    if (start == line.size())
        return false;

    std::size_t separator = std::string::npos;
    for (std::size_t i = start + 1; i < line.size(); ++i) {
        if (isKeySeparator(line[i]) && !escapedAt(line, i)) {
            separator = i;
            break;
        }
    }

    std::string name = line.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
    unescapeValue(name);
    stripQuotes(name);
    if (name.empty())
        return false;
    key = name;
    if (separator == std::string::npos || separator + 1 >= line.size())
        return true;

    std::size_t valueStart = separator + 1;
    if (line[separator] != '=' && line[valueStart] == '=')
        ++valueStart;
    value = replaceControlEscapes(normaliseValue(line.substr(valueStart)));
    return true;
}

bool endsWithOddBackslashes(const std::string& text)
{
    return escapedAt(text, text.size());
}

bool insideQuotes(const std::string& text)
{
    QuoteState quotes;
    for (std::size_t i = 0; i < text.size(); ++i)
        quotes.feed(text, i);
    return quotes.inside();
}

int unescapeSequence(const std::string& text, char& out)
{
    if (text.size() < 2 || text[0] != '\\')
        return 0;
    char c = text[1];
    if (char control = controlCharacter(c); control != '\0') {
        out = control;
        return 2;
    }
    if (c == 'x') {
        if (text.size() < 4)
            return 0;
        int value = 0;
        for (std::size_t i = 2; i < 4 && std::isxdigit(static_cast<unsigned char>(text[i])); ++i)
            value = value * 16 + hexDigitValue(text[i]);
        out = static_cast<char>(value);
        return 4;
    }
    out = c;
    return 2;
}

void unescapeValue(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    QuoteState quotes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\' && !quotes.inside()) {
            char decoded = '\0';
            int used = unescapeSequence(text.substr(i, 4), decoded);
            if (used > 0) {
                out += decoded;
                for (int k = 0; k < used; ++k)
                    quotes.feed(text, i + k);
                i += used;
                continue;
            }
        }
        out += text[i];
        quotes.feed(text, i);
        ++i;
    }
    text.swap(out);
}

void stripQuotes(std::string& text)
{
    if (text.size() < 2 || (text[0] != '"' && text[0] != '\''))
        return;
    const char quote = text[0];
    // The matching quote: inside double quotes escapes pair up as they will
    // be decoded below; inside single quotes an odd backslash run escapes.
    std::size_t closing = std::string::npos;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (quote == '"' && text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == quote && (quote == '"' || !escapedAt(text, i))) {
            closing = i;
            break;
        }
    }
    if (closing != text.size() - 1)
        return;

    std::string out;
    out.reserve(text.size());
    bool inDouble = false;
    bool inSingle = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (inDouble && c == '\\') {
            char decoded = '\0';
            int used = unescapeSequence(text.substr(i, 4), decoded);
            if (used > 0) {
                out += decoded;
                i += used;
                continue;
            }
        }
        if (c == '"' && !inSingle && (inDouble || !escapedAt(text, i))) {
            inDouble = !inDouble;
            ++i;
            continue;
        }
        if (c == '\'' && !inDouble && !escapedAt(text, i)) {
            inSingle = !inSingle;
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    text.swap(out);
}

void quoteValue(std::string& text, bool escapeDollar, bool keepMarkers)
{
    // Enclosed in double quotes when it holds a space, or when it begins with
    // a quote that reading would otherwise take as enclosing quotes.
    const bool enclose =
        text.find(' ') != std::string::npos || (!text.empty() && (text[0] == '"' || text[0] == '\''));
    std::string out;
    out.reserve(text.size() + 8);
    if (enclose)
        out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\v':
            out += "\\v";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case ' ':
        case ',':
            if (!enclose)
                out += '\\';
            out += c;
            continue;
        case '"':
        case '\'':
        case '\\':
            out += '\\';
            out += c;
            continue;
        default:
            break;
        }
        if (c != '$') {
            out += c;
            continue;
        }
        if (escapeDollar) {
            out += "\\$";
            continue;
        }
        // Raw-mode marks: "$$" is a literal dollar, "$NAME$" a reference.
        if (i + 1 < text.size() && text[i + 1] == '$') {
            out += keepMarkers ? "$$" : "\\$";
            ++i;
            continue;
        }
        std::size_t length = nameLength(text, i + 1);
        std::size_t close = i + 1 + length;
        if (length == 0 || close >= text.size() || text[close] != '$') {
            out += '$';
            continue;
        }
        out += text.substr(i, 1 + length);
        if (keepMarkers) {
            out += '$';
            i = close;
            continue;
        }
        i = close;
        // A name character right after the reference must not join the name.
        if (i + 1 < text.size() && detail::isNameChar(text[i + 1])) {
            static const char upperHex[] = "0123456789ABCDEF";
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            out += "\\x";
            out += upperHex[next >> 4];
            out += upperHex[next & 0x0F];
            ++i;
        }
    }
    if (enclose)
        out += '"';
    text.swap(out);
}

std::string zoneVariableValue(const std::string& setting)
{
    std::size_t marker = setting.find("CN=");
    if (marker == std::string::npos)
        marker = setting.find("OU=");
    if (marker == std::string::npos)
        return setting;
    std::size_t start = marker + 3;
    std::size_t comma = setting.find(',');
    if (comma != std::string::npos && comma >= start)
        return setting.substr(start, comma - start);
    return setting.substr(start);
}

}  // namespace vexo
