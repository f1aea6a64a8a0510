#include "hostconfig/ignore_lists.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "hostconfig/edit_stream.h"
#include "hostconfig/file_guards.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/local_accounts.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "runtime/property_values.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr nssLogger() { return Logger::GetThreadPrivateLogger("daemon.nss_utils"); }

// Serialises UpdateIgnoreList. It is locked directly (not through Lock),
// so it holds also while the process has started no Thread of its own.
Mutex ignoreListMutex;

struct IgnoreListRow {
    const char* nameKey;
    const char* idKey;
    const char* defaultNames;
    const char* path;
};

const IgnoreListRow kIgnoreLists[] = {
    {"nss.user.ignore", "nss.uid.ignore", "file:/etc/tolvenor/user.ignore", "/etc/tolvenor/uid.ignore"},
    {"nss.group.ignore", "nss.gid.ignore", "file:/etc/tolvenor/group.ignore", "/etc/tolvenor/gid.ignore"},
};

constexpr size_t kLookupBufferSize = 65535;
constexpr size_t kTemplateMax = 4095;

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "file:" + path of a configured value; "" for an inline value.
std::string listFileOf(const std::string& value)
{
    const std::string text = trimmed(value);
    return text.rfind("file:", 0) == 0 ? text.substr(5) : std::string();
}

void logDecision(int level, const std::string& text)
{
    const LoggerPtr logger = nssLogger();
    if (logger && logger->isLevelEnabled(level))
        logger->log(level, __FILE__, __LINE__, "ignoreListRequireUpdate", "%s", text.c_str());
}

bool ignoreListRequireUpdate(const IgnoreListRow& row)
{
    std::string value = Props().get(row.nameKey, "");
    if (value.empty())
        value = row.defaultNames;
    bool update = true;
    if (trimmed(value).rfind("file:", 0) == 0) {
        logDecision(Logger::DEBUG, "Checking if id ignorelist need to be updated..");
        const std::string listFile = listFileOf(value);
        struct stat generated {};
        struct stat list {};
        if (::stat(row.path, &generated) != 0) {
            logDecision(Logger::INFO, std::string("File ") + row.path + " does not exists");
        } else if (::stat(listFile.c_str(), &list) != 0) {
            logDecision(Logger::WARN, "File '" + listFile + "' does not exist.");
            update = false;
        } else {
            update = generated.st_mtim.tv_sec < list.st_mtim.tv_sec;
        }
    }
    logDecision(Logger::DEBUG, std::string("Do id ignore list update/generation: ") + (update ? "true" : "false"));
    return update;
}

// One signed decimal integer after optional blanks; advances text.
bool readInteger(const char*& text, long& value)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '-' || *text == '+') {
        if (text[1] < '0' || text[1] > '9')
            return false;
    } else if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    if (errno == ERANGE)
        return false;
    text = end;
    while (*text == ' ' || *text == '\t')
        ++text;
    return true;
}

// "a-b" with blanks around either integer and a <= b, as "a - b"; "" when
// the value is no such range.
std::string normalisedRange(const std::string& value)
{
    const char* text = value.c_str();
    long lower = 0;
    long upper = 0;
    if (!readInteger(text, lower) || *text != '-')
        return {};
    ++text;
    if (!readInteger(text, upper) || *text != '\0' || lower > upper)
        return {};
    return std::to_string(lower) + " - " + std::to_string(upper);
}

std::vector<std::string> keptRanges(const std::string& path)
{
    const LoggerPtr logger = nssLogger();
    std::vector<std::string> ranges;
    std::ifstream current(path);
    if (!current.is_open()) {
        VEXO_LOG(logger, Logger::INFO, "Unable to open ignore list file: %s", path.c_str());
        return ranges;
    }
    const std::shared_ptr<ValueList> values = readValueFile(current);
    for (const std::string& value : *values) {
        if (value.find('-') == std::string::npos)
            continue;
        VEXO_LOG(logger, Logger::TRACE, "Checking if '%s' is a valid range", value.c_str());
        std::string range = normalisedRange(value);
        if (range.empty())
            continue;
        VEXO_LOG(logger, Logger::DEBUG, "id range: %s OK", range.c_str());
        ranges.push_back(std::move(range));
    }
    return ranges;
}

std::vector<std::string> resolvedIds(const std::string& nameKey, const ValueList& names)
{
    const LoggerPtr logger = nssLogger();
    const bool users = nameKey == "nss.user.ignore";
    std::vector<char> buffer(kLookupBufferSize);
    std::vector<std::string> ids;
    for (const std::string& name : names) {
        if (users) {
            VEXO_LOG(logger, Logger::TRACE, "Looking for id of username '%s' in legacy db", name.c_str());
            struct passwd record {};
            if (countedGetpwnam(name.c_str(), &record, buffer.data(), static_cast<int>(buffer.size())) == 0) {
                VEXO_LOG(logger, Logger::DEBUG, "  Legacy username:%s (id=%d)", name.c_str(),
                         static_cast<int>(record.pw_uid));
                ids.push_back(std::to_string(record.pw_uid));
            } else {
                VEXO_LOG(logger, Logger::DEBUG, "Failed to resolve legacy username '%s'", name.c_str());
            }
        } else {
            VEXO_LOG(logger, Logger::TRACE, "Looking for id of group name '%s' in legacy db", name.c_str());
            struct group record {};
            if (countedGetgrnam(name.c_str(), &record, buffer.data(), static_cast<int>(buffer.size())) == 0) {
                VEXO_LOG(logger, Logger::DEBUG, "  Legacy groupname:%s (id=%d)", name.c_str(),
                         static_cast<int>(record.gr_gid));
                ids.push_back(std::to_string(record.gr_gid));
            } else {
                VEXO_LOG(logger, Logger::DEBUG, "Failed to resolve legacy group '%s'", name.c_str());
            }
        }
    }
    return ids;
}

// The ids sorted as text without repeats, with the ranges merged in: a
// range goes before the first id that sorts after it.
std::vector<std::string> mergedList(std::vector<std::string> ids, const std::vector<std::string>& ranges)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::string> merged;
    merged.reserve(ids.size() + ranges.size());
    size_t i = 0;
    size_t r = 0;
    while (i < ids.size() || r < ranges.size()) {
        if (r < ranges.size() && (i == ids.size() || !(ids[i] < ranges[r])))
            merged.push_back(ranges[r++]);
        else
            merged.push_back(ids[i++]);
    }
    return merged;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

void writeIdListToFile(const std::string& path, const std::vector<std::string>& entries)
{
    VEXO_LOG(nssLogger(), Logger::DEBUG, "writing %ld entries to %s", static_cast<long>(entries.size()),
             path.c_str());
    const std::string templ = path + ".XXXXXX";
    if (templ.size() > kTemplateMax)
        throwOsCallFailed(__FILE__, __LINE__, ENAMETOOLONG, -1);
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    std::ofstream out;
    openTempStream(name.data(), 0644, out);
    AutoFileDelete guard(name.data());
    out << "#\n# File:" << path << "\n#\n# Generated by Vorantis Felstrand (tolvenor 5.6.1-330)\n#\n"
        << "# DO NOT HAND EDIT THIS FILE\n#\n\n";
    for (const std::string& entry : entries)
        out << entry << '\n';
    out.flush();
    if (out.fail())
        throwOsCallFailed(__FILE__, __LINE__, errno != 0 ? errno : EIO, -1);
    errno = 0;
    confedit::closeDurably(out, guard.path());
    if (out.fail())
        throwOsCallFailed(__FILE__, __LINE__, errno != 0 ? errno : EIO, -1);
    const int rc = confedit::renameIntoPlace(guard.path(), path);
    if (rc != 0)
        throwOsCallFailed(__FILE__, __LINE__, errno != 0 ? errno : EIO, rc);
    guard.clear();
}

void generateIgnoreIdList(const std::string& nameKey, const std::string& idKey, const std::string& defaultNames,
                          const std::string& path)
{
    const LoggerPtr logger = nssLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Updating id ignore list ......");
    const std::vector<std::string> ranges = keptRanges(path);
    VEXO_LOG(logger, Logger::DEBUG, "Resolving name list into id list from %s....", nameKey.c_str());
    const std::shared_ptr<const ValueList> names = Props().getValueList(nameKey, defaultNames);
    const std::vector<std::string> entries =
        mergedList(names ? resolvedIds(nameKey, *names) : std::vector<std::string>(), ranges);
    if (!entries.empty()) {
        writeIdListToFile(path, entries);
    } else {
        VEXO_LOG(logger, Logger::DEBUG, "%s list empty", idKey.c_str());
        // A list emptied by hand must not leave its last ids in force.
        if ((!names || names->empty()) && fileExists(path))
            writeIdListToFile(path, entries);
    }
    const std::string idValue = Props().get(idKey, "");
    if (!idValue.empty() && trimmed(idValue).rfind("file:", 0) == 0 && listFileOf(idValue) == path)
        Props().setProperty(idKey, entries, false);
}

int UpdateIgnoreList(bool force)
{
    std::lock_guard<Mutex> hold(ignoreListMutex);
    VEXO_LOG(nssLogger(), Logger::TRACE, "Force to update uid and gid ignore list: %s", force ? "yes" : "no");
    int result = 0;
    for (const IgnoreListRow& row : kIgnoreLists) {
        try {
            if (force || ignoreListRequireUpdate(row))
                generateIgnoreIdList(row.nameKey, row.idKey, row.defaultNames, row.path);
        } catch (const VEXOException& e) {
            VEXO_LOG(nssLogger(), Logger::WARN, "Failed to generate id ignore list -  %s", e.what());
            result = 1;
        }
    }
    return result;
}

}  // namespace vexo
