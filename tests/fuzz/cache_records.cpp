// fuzz-depends: vexo_objecthelper vexo_cache
// Cache files may be damaged or planted: arbitrary records (keys of any
// length, any values) in an in-memory store, walked by the directory object
// cache's open, check (with TRACE, so every record is loaded), flushOld and
// the dump of the store. Only the exceptions these operations name may
// leave them: none from open and check, IOException (the file cannot be
// examined) from flushOld, BadDataException from the dump.
//
// Input: one flags byte, one byte for the size of the file the walks are
// bounded by (times 64), then records: key length (1 byte), key, value
// length (2 bytes, little-endian), value; a record cut short ends the list.
// Flags: bits 0-1 the mode of the first open; bit 2 a current version
// record is added for check and flushOld (else their cache is usually
// rebuilt empty first); bit 3 the key walk cycles; bit 4 flushOld of
// negative entries only; bit 5 the dumped store is an index; bit 6 quiet
// dump; bit 7 flushOld with age 0 instead of an hour.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "adobject/stringdict.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "tests/cache/support/memory_store.h"
#include "tests/cache/support/recording_helper.h"

using namespace vexo;

namespace {

void discardRecord(int, const char*) {}

// The file whose size bounds the walks (the store itself is in memory).
const std::string& boundFile(bool index)
{
    static const std::string cache = "/tmp/fuzz_cache_records." + std::to_string(getpid()) + ".cache";
    static const std::string idx = "/tmp/fuzz_cache_records." + std::to_string(getpid()) + ".idx";
    return index ? idx : cache;
}

void writeBoundFile(const std::string& path, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        std::abort();
    ::close(fd);
}

test::MemoryStore::Records parseRecords(const uint8_t* data, size_t size)
{
    test::MemoryStore::Records records;
    size_t at = 0;
    while (at < size) {
        const size_t keyLength = data[at++];
        if (size - at < keyLength)
            break;
        std::string key(reinterpret_cast<const char*>(data + at), keyLength);
        at += keyLength;
        if (size - at < 2)
            break;
        const size_t valueLength = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        if (size - at < valueLength)
            break;
        records[key] = std::string(reinterpret_cast<const char*>(data + at), valueLength);
        at += valueLength;
    }
    return records;
}

// A cache over a fresh copy of the records, opened in the given mode.
struct Opened {
    test::MemoryStore store;
    test::RecordingHelper helper;
    VexoCache cache{&store};
};

void openOver(Opened& opened, const test::MemoryStore::Records& records, int mode, const std::string& file)
{
    opened.store.records = records;
    opened.cache.setObjectHelper(&opened.helper);
    opened.cache.open(file, mode);
}

bool stopNever() { return false; }

// The record a current cache file holds under the version GUID.
const std::pair<std::string, std::string>& currentVersionRecord()
{
    static const std::pair<std::string, std::string> record = [] {
        ADObject version(CACHE_VERSION_GUID.toExtendedDN() + ";CN=Cache Version,DC=$");
        version["VEXO_DICTIONARY_CHECKSUM"] = currentDictChecksum();
        const ADSerializer* image = version.getSerialized();
        return std::make_pair(std::string(reinterpret_cast<const char*>(CACHE_VERSION_GUID.data()), 16),
                              std::string(reinterpret_cast<const char*>(image->buffer()), image->size()));
    }();
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        setMessageWriter(&discardRecord);
        getLogger("util.dbstore")->setOutputLevel(Logger::TRACE);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const size_t fileSize = static_cast<size_t>(data[1]) * 64;
    const test::MemoryStore::Records records = parseRecords(data + 2, size - 2);
    test::MemoryStore::Records current = records;
    if ((flags & 4) != 0)
        current.insert(currentVersionRecord());
    const std::string& file = boundFile(false);
    NoCacheMode::reset();

    {
        writeBoundFile(file, fileSize);
        Opened opened;
        openOver(opened, records, flags & 3, file);
    }
    {
        writeBoundFile(file, fileSize);
        NoCacheMode::reset();
        Opened opened;
        openOver(opened, current, 1, file);
        opened.store.cycleKeys = (flags & 8) != 0;
        opened.store.cycleCap = 2000;
        // With TRACE, check loads every record.
        getLogger("base.cache")->setOutputLevel(Logger::TRACE);
        opened.cache.check();
        getLogger("base.cache")->setOutputLevel(Logger::INFO);
    }
    {
        writeBoundFile(file, fileSize);
        NoCacheMode::reset();
        Opened opened;
        openOver(opened, current, 1, file);
        opened.store.cycleKeys = (flags & 8) != 0;
        try {
            opened.cache.flushOld((flags & 128) != 0 ? 0 : 3600, (flags & 16) != 0, &stopNever);
        } catch (const IOException&) {
            // the file went with a disabled cache
        }
    }
    {
        const bool index = (flags & 32) != 0;
        writeBoundFile(boundFile(index), fileSize);
        test::MemoryStore store;
        store.records = records;
        store.cycleKeys = (flags & 8) != 0;
        store.cycleCap = 2000;
        store.open(boundFile(index), 1, 0600);
        std::ostringstream out;
        try {
            dumpOneDB(out, &store, (flags & 64) != 0);
        } catch (const BadDataException&) {
        }
    }
    NoCacheMode::reset();
    // No file outlives the input (libFuzzer may end without destructors).
    ::unlink(boundFile(false).c_str());
    ::unlink(boundFile(true).c_str());
    return 0;
}
