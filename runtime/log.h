// Named log channels ("base.bind.ad", "dns.resolver") in a tree by their
// dotted names. Each channel's output level, memory level, syslog facility and
// show-more flags are its own or inherited from its parent. A component takes
// its channel by name, tests the level and writes one record of at most 1023
// characters. Where records go is runtime/log_destination.h.
//
// Lookups after Logger::shutdown return an empty handle: library code that may
// run during exit checks the handle before logging (VEXO_LOG does).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

namespace vexo {

class Properties;
class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

// One {name, value} row of the syslog facility table; the table ends with a
// row whose name is empty and whose value is -1.
struct FacilityEntry {
    const char* name;
    int value;
};
extern const FacilityEntry facilityTable[];

// Level names and the syslog priority of each level, indexed by level.
extern const char* const levelNameTable[8];
extern const int levelPriorityTable[8];

class Logger {
public:
    enum LogLevel {
        TRACE = 0,
        DEBUG = 1,
        DIAG = 2,
        INFO = 3,
        WARN = 4,
        ERROR = 5,
        FATAL = 6,
        DISABLED = 7,
    };

    // Show-more flag bits.
    enum ShowMore {
        SHOW_FILE = 1,
        SHOW_LINE = 2,
        SHOW_FUNCTION = 4,
    };

    // A field holding INHERIT takes its value from the parent.
    static constexpr int INHERIT = -1;
    // Record and text buffers; the last byte is the terminating NUL.
    static constexpr std::size_t RECORD_BUFFER_SIZE = 1024;
    static constexpr std::size_t MAX_RECORD_LENGTH = RECORD_BUFFER_SIZE - 1;

    // The channel of that name from the global registry, created with its
    // missing ancestors; "" is the root. Empty after shutdown.
    static LoggerPtr GetLogger(const std::string& name);
    // The same through the calling thread's own registry once threads exist.
    static LoggerPtr GetThreadPrivateLogger(const std::string& name);

    // Sets the calling thread's tag (a copy; none when tag is null) and
    // returns the previous one ("" when there was none).
    static std::string setThreadLogTag(const char* tag);
    // The calling thread's tag, "" when none.
    static std::string threadLogTag();

    // Re-reads every level, facility and show-more setting and the
    // destination from the configuration.
    static void ReconfigureLevels(Properties& properties);

    // Releases the root and the registry and closes syslog; lookups return an
    // empty handle from then on.
    static void shutdown();
    static bool isShutdown() noexcept;

    // True when level passes the output or the memory level.
    bool isLevelEnabled(int level);

    // Writes one record; file and function may be null. Outside text must be
    // passed as an argument, never as the format.
    void log(int level, const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // The same with ": <strerror(error)>" appended; shows the full channel
    // name and is written whenever the entry test passes.
    void logErrno(int level, int error, const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    // A title record and one row per 16 bytes: hex pairs at column 3i, the
    // bytes themselves from column 50 (0x20-0x7F as is, others as '.').
    void hexData(int level, const char* title, const void* data, std::size_t length);

    // Builds the record text (without the memory/output decisions) into out,
    // which holds RECORD_BUFFER_SIZE bytes; returns its length. fullName
    // shows a "diag." prefix (the logErrno form).
    std::size_t formatRecord(char* out, int level, const char* file, int line, const char* function,
                             bool fullName, const char* text) const;

    const std::string& name() const noexcept { return m_name; }
    const std::string& displayName() const noexcept { return m_displayName; }
    const LoggerPtr& parent() const noexcept { return m_parent; }

    // Effective values. Output and memory level store an inherited value in
    // the channel at first use; facility and flags are looked up every time.
    int outputLevel();
    int memoryLevel();
    int facility() const;
    int showMore() const;

    // The channel's own fields (INHERIT when inherited).
    int ownOutputLevel() const noexcept { return m_outputLevel.load(std::memory_order_relaxed); }
    int ownMemoryLevel() const noexcept { return m_memoryLevel.load(std::memory_order_relaxed); }
    int ownFacility() const noexcept { return m_facility.load(std::memory_order_relaxed); }
    int ownShowMore() const noexcept { return m_showMore.load(std::memory_order_relaxed); }

    void setOutputLevel(int level) noexcept { m_outputLevel.store(level, std::memory_order_relaxed); }
    void setMemoryLevel(int level) noexcept { m_memoryLevel.store(level, std::memory_order_relaxed); }
    void setFacility(int facility) noexcept { m_facility.store(facility, std::memory_order_relaxed); }
    void setShowMore(int flags) noexcept { m_showMore.store(flags, std::memory_order_relaxed); }

    // Only the registry creates channels.
    struct Key {
        explicit Key() = default;
    };
    Logger(Key, const std::string& name, LoggerPtr parent);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    int resolveLevel(std::atomic<int> Logger::*field);
    std::size_t buildRecord(char* record, int level, const char* file, int line, const char* function,
                            bool fullName, const char* format, va_list args) const
        __attribute__((format(printf, 8, 0)));
    void emit(int priority, const char* record);

    std::string m_name;
    std::string m_displayName;
    LoggerPtr m_parent;
    std::atomic<int> m_outputLevel{INHERIT};
    std::atomic<int> m_memoryLevel{INHERIT};
    std::atomic<int> m_facility{INHERIT};
    std::atomic<int> m_showMore{INHERIT};
};

// Level of a level name (case ignored); "" gives INFO; -1 when unknown.
int levelFromName(const std::string& name);
// Facility value of a facility name (case ignored); -1 when unknown.
int facilityFromName(const std::string& name);

// The channel by name, or "diag." + name when diag is true.
LoggerPtr getLogger(const char* name, bool diag = false);
LoggerPtr getLogger(const std::string& name, bool diag = false);
// The "diag." companion of a channel (itself when it is one already).
LoggerPtr getDiagLogger(const LoggerPtr& logger);

}  // namespace vexo

// Logs with the caller's source location when the handle is set and the level
// is enabled; the arguments are not evaluated otherwise.
#define VEXO_LOG(logger, level, ...)                                                       \
    do {                                                                                   \
        const ::vexo::LoggerPtr& vexoLogRef_ = (logger);                                   \
        if (vexoLogRef_ && vexoLogRef_->isLevelEnabled(level))                             \
            vexoLogRef_->log((level), __FILE__, __LINE__, __func__, __VA_ARGS__);          \
    } while (0)
