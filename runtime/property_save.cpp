// Rewriting the configuration file in place of its old content: unchanged
// lines copied, changed keys rewritten where they stand, new keys appended,
// unknown keys commented out. The new content goes to P.new, is synced and
// renamed over P, so P is never missing or half-written.
#include "runtime/property_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

#include "runtime/config_file.h"
#include "runtime/errno_text.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/unique_fd.h"
#include "runtime/property_syntax.h"

namespace vexo {

namespace {

const int LOCK_ATTEMPTS = 101;
const time_t LOCK_STALE_SECONDS = 60;
const char FUNCTION[] = "saveProperty";

LoggerPtr saveLogger() { return getLogger("util.properties"); }

#define SAVE_LOG(level, ...)                                                          \
    do {                                                                              \
        LoggerPtr saveLogRef_ = saveLogger();                                         \
        if (saveLogRef_ && saveLogRef_->isLevelEnabled(level))                        \
            saveLogRef_->log((level), __FILE__, __LINE__, FUNCTION, __VA_ARGS__);     \
    } while (0)

// The rewritten file, written line by line with a flush after each, so a
// failure shows at the line that caused it.
class LineWriter {
public:
    LineWriter(FILE* out, const std::string& path) : m_out(out), m_path(path) {}
    bool good() const { return m_good; }
    void line(const std::string& text)
    {
        if (!m_good) {
            return;
        }
        if (std::fputs(text.c_str(), m_out) < 0 || std::fputc('\n', m_out) == EOF || std::fflush(m_out) != 0) {
            const int err = errno;
            m_good = false;
            SAVE_LOG(Logger::DEBUG, "Cannot write file %s: %s", m_path.c_str(), errnoText(err).c_str());
        }
    }
    // The physical lines of text, each with `prefix` before it.
    void copy(const std::string& text, const char* prefix)
    {
        std::istringstream in(text);
        for (std::string physical; std::getline(in, physical);) {
            line(prefix + physical);
        }
    }

private:
    FILE* m_out;
    std::string m_path;
    bool m_good = true;
};

// A comment line that holds a property: its key has a "." or is followed by
// ":" or "=".
bool commentedProperty(const std::string& stripped, const std::string& key)
{
    if (key.find('.') != std::string::npos) {
        return true;
    }
    const size_t at = stripped.find(key);
    if (at == std::string::npos) {
        return false;
    }
    const size_t next = stripped.find_first_not_of(" \t", at + key.size());
    return next != std::string::npos && (stripped[next] == ':' || stripped[next] == '=');
}

void syncDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

}  // namespace

int createLockFile(const std::string& lockPath)
{
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0200);
        if (fd >= 0) {
            return fd;
        }
        struct stat st;
        if (errno != EEXIST || ::stat(lockPath.c_str(), &st) != 0) {
            return -1;
        }
        if (st.st_atime < ::time(nullptr) - LOCK_STALE_SECONDS) {
            if (std::remove(lockPath.c_str()) != 0) {
                return -1;
            }
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    errno = EEXIST;
    return -1;
}

int removeLockFile(const std::string& lockPath, int fd)
{
    const bool closed = fd < 0 || ::close(fd) == 0;
    const bool removed = ::unlink(lockPath.c_str()) == 0;
    return closed && removed ? 0 : -1;
}

std::string formatPropertyLine(const std::string& key, const std::string& value, bool expand)
{
    std::string k = key;
    std::string v = value;
    quoteValue(k, expand, false);
    quoteValue(v, expand, false);
    return k + ": " + v;
}

std::string formatListPropertyLine(const std::string& key, const ValueList& list, bool escapeDollar)
{
    std::string line = key;
    quoteValue(line, escapeDollar, false);
    line += ":";
    for (const auto& element : list) {
        std::string e = element;
        quoteValue(e, escapeDollar, false);
        line += " " + e;
    }
    return line;
}

std::string unmarkRawValue(const std::string& raw)
{
    std::string out;
    bool inSingle = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\'') {
            inSingle = !inSingle;
        }
        if (c != '$') {
            out += c;
            continue;
        }
        if (inSingle && i + 1 < raw.size() && raw[i + 1] == '$') {
            out += '$';
            ++i;
            continue;
        }
        if (i >= 1 && raw[i - 1] == '\\' && raw.compare(i + 1, 2, "\\$") == 0) {
            out += '$';  // "\$\$" back to "\$"
            i += 2;
            continue;
        }
        size_t length = 0;
        while (i + 1 + length < raw.size() && detail::isNameChar(raw[i + 1 + length])) {
            ++length;
        }
        const size_t close = i + 1 + length;
        if (length == 0 || close >= raw.size() || raw[close] != '$') {
            out += '$';
            continue;
        }
        out += raw.substr(i, 1 + length);
        i = close;
        if (i + 1 < raw.size() && detail::isNameChar(raw[i + 1])) {
            static const char upperHex[] = "0123456789ABCDEF";
            const unsigned char next = static_cast<unsigned char>(raw[i + 1]);
            out += "\\x";
            out += upperHex[next >> 4];
            out += upperHex[next & 0x0F];
            ++i;
        }
    }
    return out;
}

int Properties::saveProperty(const std::string& path)
{
    Lock lock(m_lock);
    const std::string lockPath = path + ".lock";
    const std::string tempPath = path + ".new";
    SAVE_LOG(Logger::DEBUG, "Create lock file %s", lockPath.c_str());
    const int lockFd = createLockFile(lockPath);
    if (lockFd < 0) {
        const int err = errno;
        LoggerPtr logger = saveLogger();
        if (logger && logger->isLevelEnabled(Logger::ERROR)) {
            logger->logErrno(Logger::ERROR, err, __FILE__, __LINE__, FUNCTION, "Unable to create lock file %s",
                             lockPath.c_str());
        }
        return -1;
    }
    // Whatever happens below, this save's own lock goes away with it, so a
    // failed save does not make the next one wait out the staleness.
    int result = -1;
    bool renamed = false;
    auto finish = [&]() {
        if (!renamed) {
            ::unlink(tempPath.c_str());
        }
        SAVE_LOG(Logger::DEBUG, "Remove lock file %s", lockPath.c_str());
        if (removeLockFile(lockPath, lockFd) != 0) {
            SAVE_LOG(Logger::DEBUG, "Unable to remove lock file %s", lockPath.c_str());
        }
        return result;
    };

    std::string content;
    {
        ConfigFileText file = readConfigFile(path);
        if (file.status == ConfigFileStatus::TOO_LARGE) {
            SAVE_LOG(Logger::ERROR, "Unable to open config file %s (%s)", path.c_str(), file.reason().c_str());
            return finish();
        }
        if (!file.ok()) {
            SAVE_LOG(Logger::ERROR, "Unable to open config file %s", path.c_str());
            return finish();
        }
        content = std::move(file.content);
    }
    const int outFd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* out = outFd >= 0 ? ::fdopen(outFd, "w") : nullptr;
    if (out == nullptr) {
        if (outFd >= 0) {
            ::close(outFd);
        }
        SAVE_LOG(Logger::ERROR, "Unable to open temporary config file %s", tempPath.c_str());
        return finish();
    }

    LineWriter writer(out, tempPath);
    std::set<std::string> written;
    std::istringstream in(content);
    std::string line;
    std::string continuation;
    line.reserve(1024);
    continuation.reserve(1024);
    bool previousEmpty = false;
    while (writer.good() && in.peek() != std::char_traits<char>::eof()) {
        const std::streamoff before = in.tellg();
        readLogicalLine(in, line, continuation, false);
        std::streamoff after = in.tellg();
        if (after < 0) {
            in.clear();
            in.seekg(0, std::ios::end);
            after = in.tellg();
        }
        const std::string physical = content.substr(static_cast<size_t>(before), static_cast<size_t>(after - before));
        if (line.empty()) {
            if (!previousEmpty) {
                writer.line("");
            }
            previousEmpty = true;
            continue;
        }
        previousEmpty = false;
        const bool comment = line[0] == '#' || line[0] == '!';
        const std::string stripped = comment ? line.substr(line.find_first_not_of("#!") == std::string::npos
                                                               ? line.size()
                                                               : line.find_first_not_of("#!"))
                                             : line;
        std::string key;
        std::string value;
        if (!parsePropertyLine(stripped, key, value) || (comment && !commentedProperty(stripped, key))) {
            writer.copy(physical, "");
            continue;
        }
        const std::string lineValue = substituteLocked(value);
        const auto known = m_values.find(key);
        if (known == m_values.end() || written.count(key) != 0) {
            writer.copy(physical, comment ? "" : "# ");
            continue;
        }
        const std::string* raw = fileRawLocked(key);
        if (!comment && raw != nullptr && *raw == lineValue) {
            writer.copy(physical, "");
        } else if (raw != nullptr) {
            writer.line(key + ": " + (m_expand ? *raw : unmarkRawValue(*raw)));
        } else {
            writer.line(formatPropertyLine(key, known->second, m_expand));
        }
        written.insert(key);
        written.insert(known->first);
    }
    for (const auto& [key, value] : m_values) {
        if (!writer.good()) {
            break;
        }
        if (written.count(key) != 0) {
            continue;
        }
        const std::string* raw = fileRawLocked(key);
        writer.line(raw != nullptr ? key + ": " + (m_expand ? *raw : unmarkRawValue(*raw))
                                   : formatPropertyLine(key, value, m_expand));
    }
    const bool synced = writer.good() && ::fsync(::fileno(out)) == 0;
    const bool closed = std::fclose(out) == 0;
    if (!synced || !closed) {
        SAVE_LOG(Logger::INFO, "Failed to write config file %s", tempPath.c_str());
        return finish();
    }
    const int renameResult = renameFile(tempPath, path);
    if (renameResult != 0) {
        SAVE_LOG(Logger::INFO, "Unable to save property to config file %s", path.c_str());
        result = renameResult;
        return finish();
    }
    renamed = true;
    syncDirectory(path);
    if (::chmod(path.c_str(), 0644) != 0) {
        const int err = errno;
        SAVE_LOG(Logger::DEBUG, "Unable to change file permission for config file %s: %s", path.c_str(),
                 errnoText(err).c_str());
    }
    m_changed = false;
    result = 0;
    return finish();
}

}  // namespace vexo

#undef SAVE_LOG
