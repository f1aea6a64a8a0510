/*
 * Keeps a tree of named log channels and turns a log call into one text record for a memory ring,
 * an output destination, or both. Lookups use the calling thread's own map once threads exist and
 * fall back to a global registry guarded by a mutex. A call compares its level with two thresholds
 * resolved up the parent chain, formats into stack buffers, then writes the ring and hands the
 * record on under the output mutex. Reconfiguration holds the registry mutex and then the output
 * mutex while it resets the channels and refills them from properties. Shutdown sets a flag that
 * makes later lookups return empty handles.
 */
#include "runtime/log.h"

#include "runtime/log_destination.h"
#include "runtime/log_writer.h"
#include "runtime/mutex.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"

#include <pthread.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace vexo {

// The values are syslog facility codes already shifted left by three bits, so a priority of 0 to 7
// can be ORed in: auth 32 with LOG_WARNING 4 gives 36. Searches stop on the value -1, not on the
// empty name.
const FacilityEntry facilityTable[] = {
    {"auth", 32},     {"authpriv", 80}, {"cron", 72},     {"daemon", 24},   {"ftp", 88},
    {"kern", 0},      {"lpr", 48},      {"mail", 16},     {"news", 56},     {"syslog", 40},
    {"user", 8},      {"uucp", 64},     {"local0", 128},  {"local1", 136},  {"local2", 144},
    {"local3", 152},  {"local4", 160},  {"local5", 168},  {"local6", 176},  {"local7", 184},
    {"", -1},
};

// The position is the level number that levelFromName returns, so the order must match
// Logger::LogLevel and levelPriorityTable.
const char* const levelNameTable[8] = {"TRACE", "DEBUG", "DIAG", "INFO", "WARN", "ERROR", "FATAL", "DISABLED"};
// Several levels share a priority: TRACE, DEBUG and DIAG all become LOG_DEBUG, so syslog alone
// cannot tell them apart; the level name in the record text does.
const int levelPriorityTable[8] = {LOG_DEBUG, LOG_DEBUG, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_EMERG, LOG_EMERG};

namespace {

const int kAuthFacility = 32;
const char kDiagPrefix[] = "diag.";
// sizeof counts the terminating NUL, hence the minus one: 6 - 1 = 5 characters.
const std::size_t kDiagPrefixLength = sizeof kDiagPrefix - 1;
const char kLoggerChannel[] = "lindra.logger";

using ChannelMap = std::unordered_map<std::string, LoggerPtr>;

// The mutex guards the other three fields. The root is held apart from the map, because the empty
// name is answered before the map is searched.
struct Registry {
    Mutex mutex;
    ChannelMap channels;
    LoggerPtr root;
    bool created = false;
};

// Never destroyed: records written by static destructors at exit still find
// the registry.
Registry& registry()
{
    static NoDestructor<Registry> instance;
    return instance.get();
}

// Set while the registry mutex is held and not cleared again here, so a lookup that sees it false
// under that mutex can rely on the registry until it unlocks.
std::atomic<bool> g_shutdown{false};
// While the levels are rewritten, inherited values are not stored: a value
// computed from the half-built tree would stick until the next reconfiguration.
std::atomic<bool> g_reconfiguring{false};

// Clears the flag on each way out of the scope, an exception included; a flag left set would stop
// inherited levels from being stored.
class ReconfigureScope {
public:
    ReconfigureScope() { g_reconfiguring.store(true, std::memory_order_relaxed); }
    ~ReconfigureScope() { g_reconfiguring.store(false, std::memory_order_relaxed); }
    ReconfigureScope(const ReconfigureScope&) = delete;
    ReconfigureScope& operator=(const ReconfigureScope&) = delete;
};

// Thread-specific channel maps and log tags, freed when their thread ends.
pthread_once_t g_keysOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_mapKey;
pthread_key_t g_tagKey;

// Runs at thread exit when the slot is not null. Deleting the map drops only this thread's
// references; channels still held elsewhere live on.
void freeChannelMap(void* map)
{
    std::unique_ptr<ChannelMap> owned(static_cast<ChannelMap*>(map));
}

void freeTag(void* tag)
{
    std::unique_ptr<std::string> owned(static_cast<std::string*>(tag));
}

void makeKeys()
{
    pthread_key_create(&g_mapKey, freeChannelMap);
    pthread_key_create(&g_tagKey, freeTag);
}

// The one tag of a process without the threads layer.
std::unique_ptr<std::string>& processTag()
{
    static NoDestructor<std::unique_ptr<std::string>> tag;
    return tag.get();
}

// The returned pointer is borrowed and stays valid until the tag is next replaced or its thread
// ends. Null means that no tag was set.
const std::string* currentTag()
{
    if (!threadsAvailable())
        return processTag().get();
    pthread_once(&g_keysOnce, makeKeys);
    return static_cast<const std::string*>(pthread_getspecific(g_tagKey));
}

// The caller holds reg.mutex. The root gets a concrete value in each of its four settings, so a
// walk up the parents normally ends on a number and not on INHERIT.
void ensureCreatedLocked(Registry& reg)
{
    if (reg.created)
        return;
    reg.root = std::make_shared<Logger>(Logger::Key{}, std::string(), nullptr);
    reg.root->setOutputLevel(Logger::INFO);
    reg.root->setMemoryLevel(Logger::INFO);
    reg.root->setFacility(kAuthFacility);
    reg.root->setShowMore(0);
    reg.created = true;
    createCircularBuffer();
}

// The caller holds reg.mutex and has run ensureCreatedLocked. Missing ancestors are made first by
// recursion: "base.bind.ad" asks for "base.bind", that for "base", and that for "", which is the
// root.
LoggerPtr lookupLocked(Registry& reg, const std::string& name)
{
    if (name.empty())
        return reg.root;
    auto found = reg.channels.find(name);
    if (found != reg.channels.end())
        return found->second;
    std::size_t dot = name.rfind('.');
    // The recursive call may insert into the map and rehash it, so the iterator found above must
    // not be used after this point.
    LoggerPtr parent = lookupLocked(reg, dot == std::string::npos ? std::string() : name.substr(0, dot));
    auto channel = std::make_shared<Logger>(Logger::Key{}, name, std::move(parent));
    reg.channels.emplace(name, channel);
    return channel;
}

// Appends to a record buffer, stopping at the record limit.
class RecordBuilder {
public:
    RecordBuilder(char* buffer, std::size_t length = 0) : m_buffer(buffer), m_length(length) {}

    void put(const char* text, std::size_t length)
    {
        // m_length never exceeds the limit, so this unsigned subtraction cannot wrap. With 1020
        // characters present, a text of 10 is cut to 3 and later puts add nothing.
        std::size_t room = Logger::MAX_RECORD_LENGTH - m_length;
        length = std::min(length, room);
        std::memcpy(m_buffer + m_length, text, length);
        m_length += length;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void put(char c) { put(&c, 1); }
    void putDecimal(int value)
    {
        // Large enough for a 32-bit int: "-2147483648" takes 11 characters plus the NUL, so the
        // returned count is also the number of characters stored.
        char digits[16];
        int n = std::snprintf(digits, sizeof digits, "%d", value);
        put(digits, static_cast<std::size_t>(n));
    }
    std::size_t finish()
    {
        // The length is at most 1023, so the NUL lands at the latest in the last byte of a
        // 1024-byte buffer.
        m_buffer[m_length] = '\0';
        return m_length;
    }

private:
    char* m_buffer;
    std::size_t m_length;
};

// Comparing 7 characters includes the NUL after "client", so that test matches the whole name
// only, while "client." is a true prefix test. "client" and "client.http" are hidden; "clients" is
// shown.
bool isShownChannel(const std::string& name)
{
    // Channels "client" and "client.*" carry no channel field.
    return std::strncmp(name.c_str(), "client", 7) != 0 && std::strncmp(name.c_str(), "client.", 7) != 0;
}

int priorityOfLevel(int level)
{
    // The range test keeps an arbitrary caller-supplied level from indexing outside the table.
    return level >= 0 && level <= Logger::DISABLED ? levelPriorityTable[level] : LOG_DEBUG;
}

// Follows strtol: leading digits count and the rest is ignored, so "12x" gives 12, and text
// without a number gives 0.
int parseDecimal(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Calls apply(channel, key, value) for every key "<prefix><channel>"; an
// empty channel name is reported with badName instead.
template <typename Apply>
void forEachChannelKey(const Properties& properties, const std::string& prefix, const LoggerPtr& warn,
                       const char* badName, Apply apply)
{
    std::unique_ptr<PropertyMap> keys = properties.getWithPrefix(prefix);
    if (!keys)
        return;
    for (const auto& [key, value] : *keys) {
        // With the prefix "log.", the key "log.base.bind" yields the channel "base.bind", and the
        // bare key "log." yields an empty name.
        std::string channel = key.substr(prefix.size());
        if (channel.empty()) {
            // badName is used as a printf format, so it must contain exactly one %s, for the key.
            VEXO_LOG(warn, Logger::WARN, badName, key.c_str());
            continue;
        }
        apply(channel, key, value);
    }
}

}  // namespace

// Only the display name loses the prefix: "diag.base.bind" is displayed as "base.bind". The tree
// uses the full name, so its parent is "diag.base" and it does not inherit from "base".
Logger::Logger(Key, const std::string& name, LoggerPtr parent)
    : m_name(name),
      m_displayName(name.compare(0, kDiagPrefixLength, kDiagPrefix) == 0 ? name.substr(kDiagPrefixLength) : name),
      m_parent(std::move(parent))
{
}

LoggerPtr Logger::GetLogger(const std::string& name)
{
    if (g_shutdown.load(std::memory_order_acquire))
        return {};
    Registry& reg = registry();
    Lock lock(reg.mutex);
    // Shutdown may have run while this thread waited for the mutex. Without the second test,
    // ensureCreatedLocked would build a new root after the registry had been emptied.
    if (g_shutdown.load(std::memory_order_acquire))
        return {};
    ensureCreatedLocked(reg);
    return lookupLocked(reg, name);
}

// The first call in a thread copies the global map under the mutex; later hits need no lock. Only
// handles are copied, so a level set on a channel is seen by the threads sharing it.
LoggerPtr Logger::GetThreadPrivateLogger(const std::string& name)
{
    if (g_shutdown.load(std::memory_order_acquire))
        return {};
    if (!threadsExist())
        return GetLogger(name);
    // The keys must exist before pthread_getspecific may be called, so this comes first on each
    // path that uses them.
    pthread_once(&g_keysOnce, makeKeys);
    auto* map = static_cast<ChannelMap*>(pthread_getspecific(g_mapKey));
    if (map == nullptr) {
        auto fresh = std::make_unique<ChannelMap>();
        {
            Registry& reg = registry();
            Lock lock(reg.mutex);
            ensureCreatedLocked(reg);
            *fresh = reg.channels;
        }
        map = fresh.get();
        // Ownership passes to the thread's slot here; freeChannelMap deletes the map when the
        // thread ends.
        pthread_setspecific(g_mapKey, fresh.release());
    }
    auto found = map->find(name);
    if (found != map->end())
        return found->second;
    LoggerPtr channel = GetLogger(name);
    // An empty handle, returned when shutdown came in between, is not stored in the map.
    if (channel)
        map->emplace(name, channel);
    return channel;
}

std::string Logger::setThreadLogTag(const char* tag)
{
    std::unique_ptr<std::string> fresh;
    if (tag != nullptr)
        fresh = std::make_unique<std::string>(tag);
    std::unique_ptr<std::string> previous;
    if (!threadsAvailable()) {
        previous = std::move(processTag());
        processTag() = std::move(fresh);
    } else {
        pthread_once(&g_keysOnce, makeKeys);
        // pthread_setspecific does not free the value it replaces, so the old string is taken over
        // before the slot is overwritten. It is deleted on return, which is why the result is a
        // copy.
        previous.reset(static_cast<std::string*>(pthread_getspecific(g_tagKey)));
        pthread_setspecific(g_tagKey, fresh.release());
    }
    return previous ? *previous : std::string();
}

std::string Logger::threadLogTag()
{
    const std::string* tag = currentTag();
    return tag ? *tag : std::string();
}

// Finds the nearest value other than INHERIT, starting at the channel itself. If "base.bind.ad"
// inherits and "base.bind" holds 4, the result is 4 and only "base.bind.ad" stores it. A later
// change to "base.bind" then does not reach that channel until its field is set to INHERIT again.
int Logger::resolveLevel(std::atomic<int> Logger::*field)
{
    int value = (this->*field).load(std::memory_order_relaxed);
    if (value != INHERIT)
        return value;
    for (const Logger* up = m_parent.get(); up != nullptr; up = up->m_parent.get()) {
        value = (up->*field).load(std::memory_order_relaxed);
        if (value != INHERIT)
            break;
    }
    // Reached when even the root holds INHERIT. The fallback is returned but not stored, so a
    // value set later on an ancestor is still found.
    if (value == INHERIT)
        return INFO;
    if (!g_reconfiguring.load(std::memory_order_relaxed))
        (this->*field).store(value, std::memory_order_relaxed);
    return value;
}

int Logger::outputLevel()
{
    return resolveLevel(&Logger::m_outputLevel);
}

int Logger::memoryLevel()
{
    return resolveLevel(&Logger::m_memoryLevel);
}

// Nothing is stored on the way, unlike with the levels, so a change on an ancestor takes effect at
// the next call.
int Logger::facility() const
{
    for (const Logger* at = this; at != nullptr; at = at->m_parent.get()) {
        int value = at->m_facility.load(std::memory_order_relaxed);
        if (value != INHERIT)
            return value;
    }
    return kAuthFacility;
}

int Logger::showMore() const
{
    for (const Logger* at = this; at != nullptr; at = at->m_parent.get()) {
        int value = at->m_showMore.load(std::memory_order_relaxed);
        if (value != INHERIT)
            return value;
    }
    return 0;
}

// One passing threshold is enough: WARN (4) with output level ERROR (5) and memory level INFO (3)
// gives true.
bool Logger::isLevelEnabled(int level)
{
    return level >= outputLevel() || level >= memoryLevel();
}

std::size_t Logger::formatRecord(char* out, int level, const char* file, int line, const char* function,
                                 bool fullName, const char* text) const
{
    RecordBuilder record(out);

    // Five characters of the name and a space keep the column width fixed: "INFO" is padded to six
    // characters and "DISABLED" becomes "DISAB ". A level outside the range leaves six spaces.
    char field[6];
    std::memset(field, ' ', sizeof field);
    if (level >= TRACE && level <= DISABLED) {
        const char* name = levelNameTable[level];
        std::memcpy(field, name, std::min<std::size_t>(std::strlen(name), 5));
    }
    record.put(field, sizeof field);

    if (const std::string* tag = currentTag(); tag != nullptr && !tag->empty()) {
        record.put('<');
        record.put(*tag);
        record.put("> ");
    }

    // The client test applies to the name chosen here. "diag.client" is hidden under its display
    // name "client", but appears when the full name is asked for.
    const std::string& shown = fullName ? m_name : m_displayName;
    if (isShownChannel(shown)) {
        record.put(shown);
        record.put(' ');
    }

    int flags = showMore();
    bool haveFile = file != nullptr && file[0] != '\0';
    bool haveFunction = function != nullptr && function[0] != '\0';
    if ((flags & SHOW_FILE) && haveFile) {
        const char* slash = std::strrchr(file, '/');
        record.put('"');
        record.put(slash ? slash + 1 : file);
        if ((flags & SHOW_LINE) && line > 0) {
            record.put(':');
            record.putDecimal(line);
        }
        if ((flags & SHOW_FUNCTION) && haveFunction) {
            record.put(':');
            record.put(function);
            record.put("()");
        }
        record.put("\" ");
    } else if ((flags & SHOW_FUNCTION) && haveFunction) {
        record.put('"');
        record.put(function);
        record.put("()\" ");
    }

    if (text != nullptr)
        record.put(text);
    return record.finish();
}

void Logger::emit(int priority, const char* record)
{
    // The first record may load the configuration, whose reconfiguration
    // takes the output mutex itself: read the destination before taking it.
    configureDestination(false);
    // Held across both the test and the write, so the choice between queueing and writing directly
    // is made under the same lock as the output itself.
    Lock lock(outputMutex());
    if (backgroundWriterRunning())
        queueLogRecord(priority, record, lock);
    else
        writeMessage(priority, record);
}

std::size_t Logger::buildRecord(char* record, int level, const char* file, int line, const char* function,
                                bool fullName, const char* format, va_list args) const
{
    // vsnprintf cuts the text at 1023 characters and terminates it. The prefix then takes its
    // share of the record: "INFO  base.bind " uses 16, leaving at most 1007 for the text.
    char text[RECORD_BUFFER_SIZE];
    std::vsnprintf(text, sizeof text, format, args);
    return formatRecord(record, level, file, line, function, fullName, text);
}

void Logger::log(int level, const char* file, int line, const char* function, const char* format, ...)
{
    // Both thresholds are read once, so the early return and the two later decisions agree even if
    // another thread changes a level meanwhile. INFO (3) with output WARN (4) and memory DEBUG (1)
    // goes to the ring only.
    int output = outputLevel();
    int memory = memoryLevel();
    if (level < output && level < memory)
        return;

    char record[RECORD_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    buildRecord(record, level, file, line, function, false, format, args);
    va_end(args);

    if (level >= memory) {
        // The local shared_ptr keeps the ring alive during the write, even if another thread
        // releases it.
        if (std::shared_ptr<CircularBuffer> ring = getCircularBuffer())
            ring->write(record);
    }
    if (level < output)
        return;
    emit(facility() | priorityOfLevel(level), record);
}

void Logger::logErrno(int level, int error, const char* file, int line, const char* function, const char* format,
                      ...)
{
    if (!isLevelEnabled(level))
        return;

    char record[RECORD_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::size_t length = buildRecord(record, level, file, line, function, true, format, args);
    va_end(args);

    char errorText[256];
    // GNU strerror_r: the result may point elsewhere than the buffer.
    const char* reason = strerror_r(error, errorText, sizeof errorText);
    // Continues at the end of the finished record, overwriting its NUL. A record that already has
    // 1023 characters gets no error text, and a nearly full one gets only part of it.
    RecordBuilder tail(record, length);
    tail.put(": ");
    tail.put(reason);
    tail.finish();

    // Written even when only the memory level let it through.
    emit(facility() | priorityOfLevel(level), record);
}

void Logger::hexData(int level, const char* title, const void* data, std::size_t length)
{
    if (!isLevelEnabled(level))
        return;
    // After shutdown the lookup is empty and this object is used instead. The self handle keeps
    // the looked-up channel alive until the dump ends.
    LoggerPtr self = GetThreadPrivateLogger(m_name);
    Logger& target = self ? *self : *this;
    target.log(level, nullptr, 0, nullptr, "%s", title ? title : "");
    if (data == nullptr)
        return;

    static const char hexDigits[] = "0123456789abcdef";
    const std::size_t bytesPerRow = 16;
    const std::size_t textColumn = 50;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The hex pairs of a full row end at column 46 and its characters fill columns 50 to 65. A
    // length of 20 gives rows of 16 and 4 bytes; in the short one the spaces from memset keep the
    // characters at column 50. A length of 0 leaves only the title.
    for (std::size_t offset = 0; offset < length; offset += bytesPerRow) {
        std::size_t count = std::min(bytesPerRow, length - offset);
        char row[81];
        std::memset(row, ' ', 80);
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char byte = bytes[offset + i];
            row[3 * i] = hexDigits[byte >> 4];
            row[3 * i + 1] = hexDigits[byte & 0x0F];
            row[textColumn + i] = byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.';
        }
        row[textColumn + count] = '\0';
        // The row can contain a percent sign from the data, so it is passed as an argument and not
        // as the format.
        target.log(level, nullptr, 0, nullptr, "%s", row);
    }
}

void Logger::ReconfigureLevels(Properties& properties)
{
    if (g_shutdown.load(std::memory_order_acquire))
        return;
    Registry& reg = registry();
    // Held to the end of the function, so the callbacks below call lookupLocked directly and no
    // other thread can add a channel halfway through.
    Lock registryLock(reg.mutex);
    if (g_shutdown.load(std::memory_order_acquire))
        return;
    ensureCreatedLocked(reg);
    Lock outputLock(outputMutex());
    ReconfigureScope scope;

    // 1. Everything inherits again; the root says nothing meanwhile.
    reg.root->setOutputLevel(FATAL);
    // INHERIT on the root also marks that no facility has been configured yet; the end of step 7
    // tests for it.
    reg.root->setFacility(INHERIT);
    for (auto& entry : reg.channels) {
        entry.second->setOutputLevel(INHERIT);
        entry.second->setFacility(INHERIT);
        entry.second->setShowMore(INHERIT);
    }

    // 2. Destination.
    configureDestination(properties, true);

    // 3. The logger's own channel for its warnings.
    LoggerPtr warn = lookupLocked(reg, kLoggerChannel);
    // Set before any value is parsed, so that bad settings are reported although the root is at
    // FATAL. A configured level for this channel replaces it in step 5.
    warn->setOutputLevel(WARN);
    warn->setMemoryLevel(WARN);
    warn->setFacility(kAuthFacility);

    // 4. Root level.
    std::string rootValue = properties.get("log", "INFO");
    int rootLevel = levelFromName(rootValue);
    if (rootLevel < 0) {
        VEXO_LOG(warn, WARN, "Illegal value for property 'log': '%s'. Using 'INFO'.", rootValue.c_str());
        rootLevel = INFO;
    }
    reg.root->setOutputLevel(rootLevel);

    // 5. Channel levels.
    forEachChannelKey(properties, "log.", warn, "Illegal log name: '%s'",
                      [&](const std::string& channel, const std::string& key, const std::string& value) {
                          int level = levelFromName(value);
                          // The channel keeps the INHERIT from step 1, or the level the steps
                          // above gave it. An empty value is not an error, since levelFromName
                          // turns it into INFO.
                          if (level < 0) {
                              VEXO_LOG(warn, WARN, "Illegal log level. Property: '%s', value: '%s'", key.c_str(),
                                       value.c_str());
                              return;
                          }
                          lookupLocked(reg, channel)->setOutputLevel(level);
                      });

    // 6. Client records are always written.
    lookupLocked(reg, "client")->setOutputLevel(TRACE);

    // 7. Facilities: for all programs, then for this one.
    const std::string facilityPrefix = "logger.facility.";
    // The order decides: the entry for this program comes second and overwrites the one for "*".
    for (const std::string& suffix : {std::string("*"), std::string(logProgramName())}) {
        std::string key = facilityPrefix + suffix;
        std::string value = properties.get(key, "");
        if (value.empty())
            continue;
        int facility = facilityFromName(value);
        if (facility < 0) {
            VEXO_LOG(warn, WARN, "Illegal value facility name: '%s' for '%s'. Using '%s'.", value.c_str(),
                     key.c_str(), "auth");
            facility = kAuthFacility;
        }
        reg.root->setFacility(facility);
    }
    // The per-channel keys are the same in both passes: read them once, so
    // that each bad value is reported once.
    forEachChannelKey(properties, facilityPrefix, warn, "Illegal facility name: '%s'",
                      [&](const std::string& channel, const std::string& key, const std::string& value) {
                          int facility = facilityFromName(value);
                          if (facility < 0) {
                              VEXO_LOG(warn, WARN, "Illegal log facility. Property: '%s', value: '%s'",
                                       key.c_str(), value.c_str());
                              return;
                          }
                          lookupLocked(reg, channel)->setFacility(facility);
                      });
    if (reg.root->ownFacility() == INHERIT)
        reg.root->setFacility(kAuthFacility);

    // 8. Show-more flags.
    std::string rootFlags = properties.get("logger.showmore", "");
    int flags = rootFlags.empty() ? 0 : parseDecimal(rootFlags);
    reg.root->setShowMore(flags < 0 ? 0 : flags);
    forEachChannelKey(properties, "logger.showmore.", warn, "Illegal log name: '%s'",
                      [&](const std::string& channel, const std::string&, const std::string& value) {
                          // An empty value restores inheritance, while "0" turns the extras off
                          // for this channel even if its parent shows them.
                          lookupLocked(reg, channel)->setShowMore(value.empty() ? INHERIT : parseDecimal(value));
                      });

    // 9. The memory ring's levels, once the ring is activated. The logger
    // may be reconfigured during static initialisation, before the names
    // table exists: its keys stay literals here.
    std::shared_ptr<CircularBuffer> ring = getCircularBuffer();
    // Without an activated ring, the memory levels stay as they were.
    if (ring && ring->isActivated()) {
        std::string memoryValue = properties.get("logger.memory.log", "INFO");
        int memoryLevel = levelFromName(memoryValue);
        if (memoryLevel < 0) {
            VEXO_LOG(warn, WARN, "Circular buffer log level cannot be NONE. Using 'INFO'.");
            // The root has no parent to inherit from, so the -1 of an unknown name, which equals
            // INHERIT, is replaced here.
            memoryLevel = INFO;
        }
        reg.root->setMemoryLevel(memoryLevel);
        forEachChannelKey(properties, "logger.memory.log.", warn, "Illegal log.memory name: '%s'",
                          [&](const std::string& channel, const std::string&, const std::string& value) {
                              // A value that is no level name makes the channel inherit.
                              lookupLocked(reg, channel)->setMemoryLevel(levelFromName(value));
                          });
        const std::string enabled = properties.get("logger.memory.enabled", "");
        if (strcasecmp(enabled.c_str(), "true") == 0 || strcasecmp(enabled.c_str(), "yes") == 0 || enabled == "1") {
            if (ring->init(warn) == 1)
                VEXO_LOG(warn, INFO, "circular buffer has been enabled\n");
            else
                VEXO_LOG(warn, WARN, "circular buffer is not enabled\n");
        }
    }
}

// The flag is set and the registry emptied under one lock, so no lookup can fall between them.
// Channels still held by callers survive, and keep their ancestors alive through m_parent. The
// ring and the destination are closed after the mutex is released.
void Logger::shutdown()
{
    Registry& reg = registry();
    {
        Lock lock(reg.mutex);
        g_shutdown.store(true, std::memory_order_release);
        reg.channels.clear();
        reg.root.reset();
        reg.created = false;
    }
    releaseCircularBuffer();
    closeDestination();
}

bool Logger::isShutdown() noexcept
{
    return g_shutdown.load(std::memory_order_acquire);
}

int levelFromName(const std::string& name)
{
    // Without this test an empty name would match no table entry and count as unknown.
    if (name.empty())
        return Logger::INFO;
    for (int level = Logger::TRACE; level <= Logger::DISABLED; ++level) {
        if (strcasecmp(name.c_str(), levelNameTable[level]) == 0)
            return level;
    }
    return -1;
}

int facilityFromName(const std::string& name)
{
    for (const FacilityEntry* row = facilityTable; row->value != -1; ++row) {
        if (strcasecmp(name.c_str(), row->name) == 0)
            return row->value;
    }
    return -1;
}

LoggerPtr getLogger(const char* name, bool diag)
{
    // A null name is treated as "", which gives the root when diag is false.
    return getLogger(std::string(name ? name : ""), diag);
}

LoggerPtr getLogger(const std::string& name, bool diag)
{
    return Logger::GetThreadPrivateLogger(diag ? kDiagPrefix + name : name);
}

// Goes to the global registry, not to the thread's map. "dns.resolver" gives "diag.dns.resolver";
// an empty handle gives an empty one back.
LoggerPtr getDiagLogger(const LoggerPtr& logger)
{
    if (!logger)
        return {};
    if (logger->name().compare(0, kDiagPrefixLength, kDiagPrefix) == 0)
        return logger;
    return Logger::GetLogger(kDiagPrefix + logger->name());
}

}  // namespace vexo
