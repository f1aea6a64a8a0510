#include "runtime/property_values.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "runtime/config_file.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/secure_open.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"
#include "runtime/properties_logger.h"

namespace vexo {

namespace {

const char kListSeparators[] = " \t\n\r\v\f,";
const char kLineWhitespace[] = " \t\n\r\v\f";
const char kFilePrefix[] = "file:";
constexpr size_t kFilePrefixLength = 5;

// 32-bit product without signed overflow (the value wraps as the 32-bit
// arithmetic of the configuration format does).
long product32(int a, int b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

bool isTrueWord(const std::string& lower) { return lower == "true" || lower == "yes" || lower == "1"; }
bool isFalseWord(const std::string& lower) { return lower == "false" || lower == "no" || lower == "0"; }

void logRefusal(const std::string& key, const std::string& path, int code)
{
    LoggerPtr logger = detail::propertiesLogger();
    if (!logger) {
        return;
    }
    const char* p = path.c_str();
    const char* k = key.c_str();
    auto warn = [&](const char* format) {
        if (logger->isLevelEnabled(Logger::WARN)) {
            logger->log(Logger::WARN, __FILE__, __LINE__, "getValueList", format, p, k);
        }
    };
    switch (code) {
    case SECURE_MISSING:
        if (logger->isLevelEnabled(Logger::DEBUG)) {
            logger->log(Logger::DEBUG, __FILE__, __LINE__, "getValueList", "Config file [%s] does not exist.", p);
        }
        break;
    case SECURE_NOT_ROOT_OWNED:
        warn("Config file [%s] is not owned by root. Skip reading config file for property %s. Please change its "
             "owner to root to enhance security.");
        break;
    case SECURE_WORLD_WRITABLE:
        warn("Config file [%s] is world writable. Skip reading config file for property %s. Please ensure the file "
             "is not world writable to enhance security.");
        break;
    case SECURE_NO_ACCESS:
        warn("No permission to access config file [%s]. Skip reading config file for property %s. Please ensure "
             "the file is accessible.");
        break;
    case SECURE_SYMLINK:
        warn("Config file [%s] is symlink. Skip reading config file for property %s. Please ensure the file is not "
             "symlink");
        break;
    case SECURE_HARDLINKS:
        warn("Config file [%s] has more than one hardlinks. Skip reading config file for property %s. Please "
             "ensure the file has only one hardlink");
        break;
    case SECURE_NOT_REGULAR:
        warn("Config file [%s] is not a regular file. Skip reading config file for property %s. Please ensure the "
             "file is a regular file.");
        break;
    default:
        if (logger->isLevelEnabled(Logger::DEBUG)) {
            logger->log(Logger::DEBUG, __FILE__, __LINE__, "getValueList",
                        "Cannot open config file [%s] due to unknown error. Skip reading config file for property "
                        "%s (status=%d).",
                        p, k, code);
        }
        break;
    }
}

// Reads a "file:" source; null when the file was refused or unreadable.
// stat receives the opened file's status.
std::shared_ptr<ValueList> readListFile(const std::string& key, const std::string& source, bool isDefault,
                                        struct stat& status)
{
    const std::string path = fileValuePath(source);
    int code = SECURE_OTHER;
    UniqueFd fd(secureOpenStrict(path, code));
    if (fd.get() < 0) {
        logRefusal(key, path, code);
        return nullptr;
    }
    if (::fstat(fd.get(), &status) != 0)
        return nullptr;
    const ConfigFileText file = readConfigFd(fd.get());
    if (!file.ok()) {
        const Logger::LogLevel level = isDefault ? Logger::DEBUG : Logger::WARN;
        if (file.status == ConfigFileStatus::TOO_LARGE)
            VEXO_LOG(detail::propertiesLogger(), level, "Unable to open property values file: %s (%s)", path.c_str(),
                     file.reason().c_str());
        else
            VEXO_LOG(detail::propertiesLogger(), level, "Unable to open property values file: %s", path.c_str());
        return nullptr;
    }
    std::istringstream in(file.content);
    return readValueFile(in);
}

}  // namespace

bool isFileValue(const std::string& text)
{
    std::string copy = text;
    unescapeValue(copy);
    return copy.size() > 4 && copy.compare(0, kFilePrefixLength, kFilePrefix) == 0;
}

std::string fileValuePath(const std::string& text)
{
    if (!isFileValue(text)) {
        return std::string();
    }
    std::string copy = text;
    unescapeValue(copy);
    return copy.substr(kFilePrefixLength);
}

std::shared_ptr<ValueList> readValueFile(std::istream& in)
{
    auto list = std::make_shared<ValueList>();
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(kLineWhitespace);
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = line.find_last_not_of(kLineWhitespace);
        std::string element = line.substr(first, last - first + 1);
        if (element[0] == '#' || element[0] == '!') {
            continue;
        }
        stripQuotes(element);
        if (element.find('\n') != std::string::npos) {
            // One element is one line: an escape that decodes to a line
            // break would come back as two elements once the list is saved.
            VEXO_LOG(detail::propertiesLogger(), Logger::WARN, "Skipping list file line that holds a line break: %s",
                     line.substr(first, last - first + 1).c_str());
            continue;
        }
        list->push_back(element);
    }
    return list;
}

std::string joinValueList(const ValueList& list, bool quote, bool escapeDollar, char separator)
{
    std::string out;
    bool first = true;
    for (const auto& item : list) {
        if (!first) {
            out += separator;
        }
        first = false;
        if (quote) {
            std::string element = item;
            quoteValue(element, escapeDollar, true);
            out += element;
        } else {
            out += item;
        }
    }
    return out;
}

ValueList splitValueList(const std::string& raw)
{
    ValueList list;
    size_t pos = 0;
    for (;;) {
        pos = raw.find_first_not_of(kListSeparators, pos);
        if (pos == std::string::npos) {
            return list;
        }
        const size_t start = pos;
        size_t end = raw.find_first_of(kListSeparators, start);
        while (end != std::string::npos) {
            const std::string sofar = raw.substr(start, end - start);
            if (!endsWithOddBackslashes(sofar) && !insideQuotes(sofar)) {
                break;
            }
            end = raw.find_first_of(kListSeparators, end + 1);
        }
        std::string element = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        unescapeValue(element);
        stripQuotes(element);
        list.push_back(element);
        if (end == std::string::npos) {
            return list;
        }
        pos = end;
    }
}

bool Properties::getBool(const std::string& key, bool def) const
{
    const std::string lower = toLower(get(key, ""));
    if (isTrueWord(lower)) {
        return true;
    }
    if (isFalseWord(lower)) {
        return false;
    }
    return def;
}

long Properties::getInt(const std::string& key, long def) const
{
    Lock guard(m_lock);
    const auto found = m_values.find(key);
    if (found == m_values.end() || found->second.empty()) {
        return def;
    }
    return strtol(found->second.c_str(), nullptr, 10);
}

int Properties::timeFactor(char unit)
{
    switch (unit) {
    case 's':
        return 1;
    case 'm':
        return 60;
    case 'h':
        return 3600;
    case 'd':
        return 86400;
    case 'w':
        return 604800;
    case 'M':
        return 2628000;
    case 'y':
        return 31536000;
    default:
        VEXO_LOG(detail::propertiesLogger(), Logger::WARN, "Bad unit specification in property file: %c", unit);
        return 0;
    }
}

long Properties::getTime(const std::string& key, char unit, int count) const
{
    const int factor = timeFactor(unit);
    const std::string value = get(key, "");
    long result = product32(factor, count);
    if (!value.empty()) {
        int n = count;
        char c = unit;
        const int read = sscanf(value.c_str(), "%d%c", &n, &c);
        if (n == -1) {
            return -1;
        }
        if (n < -1) {
            VEXO_LOG(detail::propertiesLogger(), Logger::WARN,
                     "Negative time specification in property file for %s is ignored.  Using default.", key.c_str());
        } else if (read == 2) {
            const int f = timeFactor(c);
            if (f != 0) {
                result = product32(f, n);
            }
        } else if (read == 1) {
            result = product32(factor, n);
        }
    }
    VEXO_LOG(detail::propertiesLogger(), Logger::TRACE, "%s: %ld seconds", key.c_str(), result);
    return result;
}

bool Properties::stampStillMatches(const ListFileStamp& stamp)
{
    // The checks of the strict open, on the path's own entry: a file that
    // would now be refused is read (and refused) again.
    struct stat now {};
    if (!stamp.usable || ::lstat(stamp.path.c_str(), &now) != 0)
        return false;
    if (!S_ISREG(now.st_mode) || now.st_uid >= 5 || (now.st_mode & S_IWOTH) != 0 || now.st_nlink != 1)
        return false;
    return now.st_dev == stamp.device && now.st_ino == stamp.inode && now.st_size == stamp.size &&
           now.st_mtim.tv_sec == stamp.modified.tv_sec && now.st_mtim.tv_nsec == stamp.modified.tv_nsec &&
           now.st_ctim.tv_sec == stamp.changed.tv_sec && now.st_ctim.tv_nsec == stamp.changed.tv_nsec;
}

std::shared_ptr<const ValueList> Properties::getValueList(const std::string& key, const std::string& def)
{
    bool skipOwnValue = false;
    std::string raw;
    {
        Lock guard(m_lock);
        const auto cached = m_listCache.find(key);
        if (cached != m_listCache.end()) {
            const auto recorded = m_listDefaults.find(key);
            const bool sameDefault = recorded == m_listDefaults.end() || recorded->second == def;
            const auto stamp = m_listStamps.find(key);
            // A list from a file is kept while the file is unchanged.
            if (sameDefault && (stamp == m_listStamps.end() || stampStillMatches(stamp->second))) {
                return cached->second;
            }
            m_listCache.erase(cached);
            if (stamp != m_listStamps.end()) {
                m_listStamps.erase(stamp);
            }
            if (!sameDefault) {
                // The recorded default shows the key's own value did not
                // give the list: rebuild from this default.
                m_listDefaults.erase(recorded);
                skipOwnValue = true;
            }
        }
        if (!skipOwnValue) {
            const auto found = m_rawValues.find(key);
            if (found != m_rawValues.end()) {
                raw = found->second;
            }
        }
    }

    // The lock is not held while a list file is read.
    const std::string* sources[2] = {&raw, &def};
    ListFileStamp stamp;
    for (int i = 0; i < 2; ++i) {
        const std::string& source = *sources[i];
        const bool isDefault = i == 1;
        if (source.empty()) {
            continue;
        }
        std::shared_ptr<const ValueList> list;
        if (isFileValue(source)) {
            struct stat status {};
            list = readListFile(key, source, isDefault, status);
            if (!list) {
                continue;
            }
            stamp.path = fileValuePath(source);
            stamp.usable = true;
            stamp.device = status.st_dev;
            stamp.inode = status.st_ino;
            stamp.size = status.st_size;
            stamp.modified = status.st_mtim;
            stamp.changed = status.st_ctim;
        } else {
            list = std::make_shared<const ValueList>(splitValueList(source));
        }
        LoggerPtr logger = detail::propertiesLogger();
        if (logger && logger->isLevelEnabled(Logger::TRACE)) {
            std::string text = key + ": ";
            for (const auto& element : *list) {
                text += "(" + element + "), ";
            }
            logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "Property list %s", text.c_str());
        }
        Lock guard(m_lock);
        if (isDefault) {
            m_listDefaults[key] = def;
        } else {
            m_listDefaults.erase(key);
        }
        m_listCache[key] = list;
        if (stamp.usable) {
            m_listStamps[key] = stamp;
        }
        return list;
    }
    auto empty = std::make_shared<const ValueList>();
    Lock guard(m_lock);
    m_listDefaults[key] = def;
    m_listCache[key] = empty;
    return empty;
}

void Properties::setProperty(const std::string& key, const ValueList& list, bool escapeDollar)
{
    Lock guard(m_lock);
    m_values[key] = joinValueList(list, false, escapeDollar, ' ');
    m_rawValues[key] = joinValueList(list, true, escapeDollar, ' ');
    m_putKeys.erase(key);
    m_listDefaults.erase(key);
    m_listCache.erase(key);
    m_listStamps.erase(key);
    m_changed = true;
    m_revision.fetch_add(1, std::memory_order_acq_rel);
}

bool Properties::addToValueList(const std::string& key, const ValueList& items, bool escapeDollar)
{
    ValueList merged = *getValueList(key, "");
    merged.insert(merged.end(), items.begin(), items.end());
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    if (joinValueList(merged, false, escapeDollar, ' ') == get(key, "")) {
        return false;
    }
    setProperty(key, merged, escapeDollar);
    return true;
}

bool Properties::removeFromValueList(const std::string& key, const ValueList& items, bool escapeDollar)
{
    ValueList remaining = *getValueList(key, "");
    bool removed = false;
    for (const auto& item : items) {
        const auto found = std::find(remaining.begin(), remaining.end(), item);
        if (found != remaining.end()) {
            remaining.erase(found);
            removed = true;
        }
    }
    if (removed) {
        setProperty(key, remaining, escapeDollar);
    }
    return removed;
}

}  // namespace vexo
