#include "runtime/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/gzip_util.h"
#include "runtime/log_destination.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

constexpr size_t kMaxText = 1023;
constexpr int64_t kDefaultMaxSizeMb = 512;
constexpr long kMaxSizeMbLimit = 2047;
constexpr int kDefaultMaxCount = 5;
constexpr int kDefaultFlushFrequency = 10;
constexpr int kMaxFlushFrequency = 512;
constexpr mode_t kLogMode = 0644;
const char kDefaultLogFile[] = "/var/log/tolvenor.log";

// A decimal number filling the whole text, or false.
bool parseLong(const std::string& text, long& out)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    out = v;
    return true;
}

struct PrefixParts {
    std::string host;
    pid_t pid;
};

const PrefixParts& prefixParts()
{
    static const PrefixParts parts = [] {
        PrefixParts p;
        char host[65] = {};
        if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') {
            p.host = "NOHOSTNAME";
        } else {
            p.host = host;
            const size_t dot = p.host.find('.');
            if (dot != std::string::npos) {
                p.host.erase(dot);
            }
        }
        p.pid = getpid();
        return p;
    }();
    return parts;
}

std::string rotatedName(const std::string& path, int i, bool compress)
{
    return path + "." + std::to_string(i) + (compress ? ".gz" : "");
}

bool pathExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs at exit: the cache reaches the file and the file is closed; later
// records go to syslog.
struct LogFileCloser {
    ~LogFileCloser() { processLogFile().closeLocked(); }
};

}  // namespace

LogCache::~LogCache() { flush(); }

int LogCache::init(size_t length)
{
    m_buffer.reset();
    m_pos = m_limit = nullptr;
    m_length = 0;
    if (length == 0) {
        return 0;
    }
    m_buffer.reset(new (std::nothrow) char[length]());
    if (!m_buffer) {
        return -1;
    }
    m_length = length;
    m_pos = m_buffer.get();
    m_limit = m_buffer.get() + length - 1;
    return 0;
}

void LogCache::putChar(char c)
{
    if (!m_buffer) {
        return;
    }
    if (m_pos >= m_limit) {
        flush();
    }
    *m_pos++ = c;
}

void LogCache::putString(const char* text)
{
    if (!m_buffer) {
        return;
    }
    while (*text != '\0') {
        while (*text != '\0' && m_pos < m_limit) {
            *m_pos++ = *text++;
        }
        if (*text != '\0') {
            flush();
        }
    }
}

void LogCache::putText(const char* text)
{
    const size_t n = strnlen(text, kMaxText);
    for (size_t i = 0; i < n; ++i) {
        putChar(text[i]);
    }
}

bool LogCache::writeOut()
{
    const size_t held = used();
    if (m_file == nullptr || held == 0) {
        return true;
    }
    const bool written = fwrite(m_buffer.get(), 1, held, m_file) == held;
    return fflush(m_file) == 0 && written;
}

void LogCache::clear()
{
    if (!m_buffer) {
        return;
    }
    memset(m_buffer.get(), 0, m_length);
    m_pos = m_buffer.get();
}

bool LogCache::flush()
{
    const bool written = writeOut();
    clear();
    return written;
}

int LogCache::resize(size_t length, FILE* file)
{
    flush();
    m_file = file;
    return init(length);
}

int logLinePrefix(char* buffer, size_t size, const char* leading)
{
    const PrefixParts& parts = prefixParts();
    char when[64] = {};
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        strftime(when, sizeof(when), "%F %T %z", &local);
    }
    const int n = snprintf(buffer, size, "%s%s %s %s[%d]: ", leading != nullptr ? leading : "", when,
                           parts.host.c_str(), logProgramName(), static_cast<int>(parts.pid));
    if (n < 0) {
        return 0;
    }
    return static_cast<size_t>(n) >= size ? static_cast<int>(size) : n;
}

FileLogging::FileLogging(const std::string& path) { configure(path); }

FileLogging::~FileLogging() { close(); }

bool FileLogging::isOpen() const
{
    Lock guard(m_mutex);
    return m_file != nullptr;
}

int FileLogging::open(bool reopen)
{
    if (m_file != nullptr && !reopen) {
        if (m_cache) {
            m_cache->setFile(m_file);
        }
        return 0;
    }
    if (m_file != nullptr) {
        close();
    }
    // No link is followed and nothing but a regular file is written; a FIFO
    // planted at the path must not block the logger.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          kLogMode);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            err = errno;
        } else if (!S_ISREG(st.st_mode)) {
            err = EINVAL;
        } else {
            if (st.st_uid == geteuid()) {
                (void)fchmod(fd, kLogMode);
            }
            m_file = fdopen(fd, "a");
            if (m_file == nullptr) {
                err = errno;
            }
        }
        if (m_file == nullptr) {
            ::close(fd);
        }
    }
    if (m_cache) {
        m_cache->setFile(m_file);
    }
    return err;
}

void FileLogging::close()
{
    if (m_cache && m_file != nullptr) {
        flushCache(SyslogWait::Bounded);
    }
    if (m_cache) {
        m_cache->setFile(nullptr);
    }
    if (m_file != nullptr) {
        // Every write was flushed already: nothing waits in the stream.
        fclose(m_file);
        m_file = nullptr;
    }
}

bool FileLogging::flushCache(SyslogWait wait)
{
    const bool written = m_cache->writeOut();
    const int error = errno;
    if (!written) {
        for (const PendingRecord& record : m_pending) {
            const std::string text(m_cache->data() + record.offset, record.length);
            sendSyslog(record.priority, text.c_str(), wait);
        }
    }
    m_cache->clear();
    m_pending.clear();
    if (!written) {
        dropFile(error, wait);
    }
    return written;
}

void FileLogging::dropFile(int error, SyslogWait wait)
{
    if (m_cache) {
        m_cache->setFile(nullptr);
    }
    fclose(m_file);
    m_file = nullptr;
    if (geteuid() == 0) {
        const std::string text = "Could not write " + m_path + ": " + strerror(error);
        sendSyslog(LOG_ERR, text.c_str(), wait);
    }
}

int FileLogging::reopen()
{
    Lock guard(m_mutex);
    return open(true);
}

void FileLogging::closeLocked()
{
    Lock guard(m_mutex);
    close();
}

int FileLogging::configure(const std::string& path) { return configure(path, Props()); }

int FileLogging::configure(const std::string& path, Properties& properties)
{
    Lock guard(m_mutex);
    m_path = path;
    m_rotationHeld = false;
    close();
    const int err = open(false);
    if (err != 0) {
        return err;
    }
    readSettings(properties);
    return 0;
}

void FileLogging::readSettings(Properties& properties)
{
    long v = 0;
    // Outside 1..2047 MB the shifted count would be no useful limit.
    if (parseLong(properties.get("logger.file.maxsize", ""), v) && v >= 1 && v <= kMaxSizeMbLimit) {
        m_maxSize = static_cast<int64_t>(v) << 20;
    } else {
        m_maxSize = kDefaultMaxSizeMb << 20;
    }
    m_maxCount = parseLong(properties.get("logger.file.maxcount", ""), v) && v >= 0 && v <= INT_MAX
                     ? static_cast<int>(v)
                     : kDefaultMaxCount;
    m_compress = properties.getBool("logger.file.zip.backup", false);
    if (parseLong(properties.get("logger.file.flush.frequency", ""), v) && v >= 0) {
        m_flushFrequency = v > kMaxFlushFrequency ? kMaxFlushFrequency : static_cast<int>(v);
    } else {
        m_flushFrequency = kDefaultFlushFrequency;
    }
    m_count = 0;
    if (m_flushFrequency <= 1) {
        m_cache.reset();
        return;
    }
    const size_t size = static_cast<size_t>(m_flushFrequency) * 1024;
    if (m_cache && m_cache->hasBuffer() && m_cache->length() == size) {
        m_cache->flush();
        m_cache->setFile(m_file);
        return;
    }
    if (!m_cache) {
        m_cache = std::make_unique<LogCache>();
    }
    m_cache->resize(size, m_file);
}

void FileLogging::write(const char* text, int priority, SyslogWait wait)
{
    Lock guard(m_mutex);
    if (m_file == nullptr) {
        // Closed by a failed write since the caller looked.
        sendSyslog(priority, text, wait);
        return;
    }
    logLinePrefix(m_prefix, sizeof(m_prefix), "");
    bool flushPoint = false;
    if (++m_count >= m_flushFrequency) {
        m_count = 0;
        flushPoint = true;
    }
    if (m_cache && m_cache->hasBuffer()) {
        const size_t length = strnlen(text, kMaxText);
        // A record never straddles two writes of the cache, so a failed
        // write names whole records.
        if (m_cache->room() < strlen(m_prefix) + length + 1 && !flushCache(wait)) {
            sendSyslog(priority, text, wait);
            return;
        }
        m_cache->putString(m_prefix);
        m_pending.push_back({m_cache->used(), length, priority});
        m_cache->putText(text);
        m_cache->putChar('\n');
        if (flushPoint && flushCache(wait)) {
            rotate();
        }
        return;
    }
    // Flushed at once, so a failure is known while the record is at hand.
    const bool written =
        fputs(m_prefix, m_file) >= 0 && fputs(text, m_file) >= 0 && fputc('\n', m_file) != EOF && fflush(m_file) == 0;
    if (!written) {
        const int error = errno;
        sendSyslog(priority, text, wait);
        dropFile(error, wait);
        return;
    }
    if (flushPoint) {
        rotate();
    }
}

void FileLogging::rotate()
{
    if (m_file == nullptr || m_rotationHeld) {
        return;
    }
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0 || st.st_size < m_maxSize) {
        return;
    }
    close();
    if (stat(m_path.c_str(), &st) == 0 && st.st_size >= m_maxSize && m_maxCount > 0) {
        for (int i = m_maxCount; i >= 1; --i) {
            const std::string name = rotatedName(m_path, i, m_compress);
            if (!pathExists(name)) {
                continue;
            }
            if (i == m_maxCount) {
                remove(name.c_str());
            } else {
                rename(name.c_str(), rotatedName(m_path, i + 1, m_compress).c_str());
            }
        }
        if (m_compress) {
            const std::string copy = rotatedName(m_path, 1, true);
            if (gzipFile(m_path.c_str(), copy.c_str()) == 0) {
                chmod(copy.c_str(), kLogMode);
                remove(m_path.c_str());
            } else {
                // The log is kept: it is removed only once its copy exists.
                m_rotationHeld = true;
                sendSyslog(LOG_WARNING, ("Could not compress " + m_path).c_str());
            }
        } else {
            rename(m_path.c_str(), rotatedName(m_path, 1, false).c_str());
        }
    }
    open(true);
}

FileLogging& processLogFile()
{
    static NoDestructor<FileLogging> file;
    static LogFileCloser closer;
    return file.get();
}

FileDestinationResult configureFileDestination(Properties& properties, const std::string& destination)
{
    FileDestinationResult result;
    if (destination == "syslog") {
        processLogFile().closeLocked();
        return result;
    }
    const std::string path = destination == "file" ? std::string(kDefaultLogFile) : destination;
    const int err = processLogFile().configure(path, properties);
    if (err == 0) {
        result.opened = true;
    } else {
        result.failedPath = path;
        result.error = err;
    }
    return result;
}

void reportFileDestinationFailure(const FileDestinationResult& result)
{
    if (result.failedPath.empty() || geteuid() != 0) {
        return;
    }
    const std::string text = "Could not open " + result.failedPath + ": " + strerror(result.error);
    sendSyslog(LOG_ERR, text.c_str());
}

bool writeFileDestination(int priority, const char* text, SyslogWait wait)
{
    FileLogging& file = processLogFile();
    if (!file.isOpen()) {
        return false;
    }
    file.write(text, priority, wait);
    return true;
}

}  // namespace vexo
