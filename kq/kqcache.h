// The authorization store file (channel "sam.kq.cache"): one SQLite file of
// schema "1.0.3", opened read-only by readers and read-write (in one
// transaction, journal off) by the loader, indexed, counted and committed
// at close, and converted in place from the five older schema versions.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

#include "kq/sqlwrap.h"

namespace vexo::sam {

// The live store.
extern const char* const kKQCachePath;
// The current schema version.
extern const char* const kKQCacheSchemaVersion;

class KQCache : public Sqlite::DB {
public:
    // Open flags (bits may be combined; READONLY stands alone).
    enum OpenFlags {
        READONLY = 1,
        READWRITE = 2,
        CONVERT = 4,
        TRUNCATE = 8,
    };

    // Opens the store at path. A writing open creates a missing file (mode
    // 0600) and TRUNCATE replaces an existing one first. Raises
    // Sqlite::DBException for READONLY combined with another flag (before
    // the file is touched) and whatever opening or creating raises.
    static boost::shared_ptr<KQCache> Open(const std::string& path, int flags);

    // path, the library's open flags, the store's open flags, whether this
    // open created the file. A writing connection applies the writer
    // settings, begins its transaction and (unless converting) stamps
    // db_time.
    KQCache(const std::string& path, int sqliteFlags, int openFlags, bool created);
    // The live store, read-write, as an existing file, without db_time.
    KQCache();
    // close, then the connection is closed.
    ~KQCache();

    // The closing work of a writing connection (indexes for a created file,
    // statistics, commit); runs once. Never raises. True when the connection
    // committed or had nothing to commit (read-only, already closed); false
    // when a step failed and nothing was committed.
    bool close() noexcept;

    // The file's schema version text ("0.0.0" and "0.9.0" by the tables a
    // file without a version row has).
    std::string getSchemaVersion();
    // Its position in the version table, -1 when unknown.
    int getVersionIndex();

    // Brings the file at path to the current schema in place. False when it
    // cannot be opened, its version is unknown (the file is left alone) or a
    // conversion step fails (nothing is committed and the file is removed,
    // so the next load builds a new store).
    static bool ConvertKQCache(const std::string& path);

    // Raises BadDataException "kq cache holds <type> <name>" unless every
    // object of the file is one of the store's own tables, or an index on
    // one: a view or a trigger under a table's name would answer (or run)
    // whatever its text says.
    void requireStoreObjects();

    const std::string& path() const noexcept { return m_path; }
    bool isReadOnly() const noexcept { return m_readOnly; }
    bool isCreated() const noexcept { return m_created; }

private:
    void applyWriterSettings();
    // The connection goes without its closing work (nothing committed).
    void abandon() noexcept { m_open = false; }

    std::string m_path;
    bool m_readOnly = false;
    bool m_convert = false;
    bool m_created = false;
    bool m_open = false;
};

// The scripts of the file format, byte for byte.
namespace kqscript {
extern const char* const kCreate;
extern const char* const kIndexes;
extern const char* const kStatistics;
extern const char* const kVersionRow;
// Conversion steps 0-4: step i takes a file of version index i.
extern const char* const kConvertSteps[5];
// The version table, index 0-5.
extern const char* const kVersions[6];
}  // namespace kqscript

}  // namespace vexo::sam
