// The log-file destination of the logger: records written as lines
// "<date time zone> <host> <program>[<pid>]: <record>" to one file, with
// write buffering and size-based rotation into numbered, optionally gzip
// copies (path.1 newest ... path.N oldest).
//
// The file is opened without following a link and must be a regular file;
// it and its rotated copies get mode 0644. Keys: "logger.file.maxsize" (MB,
// 1-2047, default 512), "logger.file.maxcount" (default 5),
// "logger.file.zip.backup" (default false), "logger.file.flush.frequency"
// (records between flushes, default 10, at most 512; 0 or 1 write every
// record directly).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/syslog_sender.h"

namespace vexo {

class Properties;

// A write buffer in front of the log file; one byte always stays free.
class LogCache {
public:
    LogCache() = default;
    virtual ~LogCache();
    LogCache(const LogCache&) = delete;
    LogCache& operator=(const LogCache&) = delete;

    // Allocates a zeroed buffer; 0 allocates nothing. -1 (and no buffer)
    // when the allocation fails.
    int init(size_t length);
    void setFile(FILE* file) { m_file = file; }
    bool hasBuffer() const { return m_buffer != nullptr; }
    size_t length() const { return m_length; }
    void putChar(char c);
    void putString(const char* text);
    // The text cut at 1023 characters.
    void putText(const char* text);
    // Writes the buffered bytes to the file and flushes it, keeping them.
    // False with errno set when the file did not take them all; true when
    // there was nothing to write or no file (the bytes are then dropped).
    bool writeOut();
    // Empties the buffer.
    void clear();
    // writeOut, then clear.
    bool flush();
    // Flushes, then gives the cache a buffer of `length` for `file`.
    int resize(size_t length, FILE* file);
    // Bytes held, bytes that still fit, and the bytes themselves.
    size_t used() const { return m_buffer ? static_cast<size_t>(m_pos - m_buffer.get()) : 0; }
    size_t room() const { return m_buffer ? static_cast<size_t>(m_limit - m_pos) : 0; }
    const char* data() const { return m_buffer.get(); }

private:
    FILE* m_file = nullptr;
    std::unique_ptr<char[]> m_buffer;
    char* m_pos = nullptr;
    size_t m_length = 0;
    char* m_limit = nullptr;
};

class FileLogging {
public:
    FileLogging() = default;
    explicit FileLogging(const std::string& path);
    virtual ~FileLogging();
    FileLogging(const FileLogging&) = delete;
    FileLogging& operator=(const FileLogging&) = delete;

    // Opens the file and reads its settings (from `properties`, or the
    // process configuration). 0, or the errno of the failed open.
    int configure(const std::string& path);
    int configure(const std::string& path, Properties& properties);
    // Writes one record at `priority`. A record the file does not take, and
    // those in the cache with it, go to syslog instead; the file is then
    // closed (root is told "Could not write <path>: <reason>" there), so
    // later records go to syslog until the next configuration.
    void write(const char* text, int priority, SyslogWait wait = SyslogWait::Bounded);
    bool isOpen() const;
    // open/close under the file mutex.
    int reopen();
    void closeLocked();

    const std::string& path() const { return m_path; }
    int64_t maxSize() const { return m_maxSize; }
    int maxCount() const { return m_maxCount; }
    bool compress() const { return m_compress; }
    int flushFrequency() const { return m_flushFrequency; }
    size_t cacheSize() const { return m_cache ? m_cache->length() : 0; }

private:
    int open(bool reopen);
    void close();
    void rotate();
    void readSettings(Properties& properties);
    // Writes the cache out; false when the file refused it (see write).
    bool flushCache(SyslogWait wait);
    void dropFile(int error, SyslogWait wait);

    // A record waiting in the cache: where its text stands, for syslog
    // when the file does not take it.
    struct PendingRecord {
        size_t offset;
        size_t length;
        int priority;
    };

    mutable Mutex m_mutex;
    FILE* m_file = nullptr;
    std::string m_path;
    int64_t m_maxSize = int64_t(512) << 20;
    int m_maxCount = 5;
    bool m_compress = false;
    int m_flushFrequency = 10;
    int m_count = 0;
    std::unique_ptr<LogCache> m_cache;
    std::vector<PendingRecord> m_pending;
    // A failed compressed copy stops rotation until the next configure, so
    // the kept log is not shifted again and the warning is written once.
    bool m_rotationHeld = false;
    char m_prefix[512] = {};
};

// "%s%s %s %s[%d]: " from leading, the local time "%F %T %z", the host name
// cut at its first "." ("NOHOSTNAME" when unreadable), the program name and
// the pid; the last three are determined once per process. Returns the
// number of characters written, at most size.
int logLinePrefix(char* buffer, size_t size, const char* leading);

// The process-wide log file (never destroyed; its cache is flushed and the
// file closed at exit).
FileLogging& processLogFile();

// Hooks of the logger's destination (runtime/log_destination.cpp).
struct FileDestinationResult {
    bool opened = false;
    std::string failedPath;  // set when a file was configured but not opened
    int error = 0;
};
// "syslog" closes the log file; "file" stands for "/var/log/tolvenor.log";
// any other value is a path to open.
FileDestinationResult configureFileDestination(Properties& properties, const std::string& destination);
// Root gets one LOG_ERR "Could not open %s: %m" for a failed open.
void reportFileDestinationFailure(const FileDestinationResult& result);
// True when the log file was open and took the record (or, failing, sent
// it to syslog: FileLogging::write).
bool writeFileDestination(int priority, const char* text, SyslogWait wait);

}  // namespace vexo
