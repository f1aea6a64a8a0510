// Opening, stamping, closing and version detection of the store file.
#include "kq/kqcache.h"

#include <boost/make_shared.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "runtime/error_util.h"
#include "runtime/log.h"

namespace vexo::sam {

const char* const kKQCachePath = "/var/tolvenor/kq.cache";
const char* const kKQCacheSchemaVersion = "1.0.3";

namespace {

const char* const kCacheChannel = "sam.kq.cache";

LoggerPtr cacheLogger() { return getLogger(kCacheChannel); }

void checkFlags(int flags)
{
    if ((flags & KQCache::READONLY) != 0 &&
        (flags & (KQCache::READWRITE | KQCache::CONVERT | KQCache::TRUNCATE)) != 0)
        throw Sqlite::DBException(__FILE__, __LINE__,
                                  "KQCache flag incorrect: cannot set readonly flag when readwrite, truncate or "
                                  "convert flag is set.",
                                  0);
}

// The writer's settings, in this order, then its one transaction.
const char* const kWriterSettings[] = {
    "PRAGMA synchronous=OFF",        "PRAGMA temp_store=MEMORY",         "PRAGMA count_changes=OFF",
    "PRAGMA default_synchronous=OFF", "PRAGMA default_temp_store=MEMORY", "PRAGMA journal_mode=OFF",
    "begin transaction",
};

}  // namespace

boost::shared_ptr<KQCache> KQCache::Open(const std::string& path, int flags)
{
    int sqliteFlags = SQLITE_OPEN_READWRITE;
    bool created = false;
    if ((flags & READONLY) != 0) {
        checkFlags(flags);
        sqliteFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_SHAREDCACHE;
    } else {
        if ((flags & TRUNCATE) != 0)
            ::unlink(path.c_str());
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            VEXO_LOG(cacheLogger(), Logger::DEBUG, "kq cache file %s not exist. create.", path.c_str());
            // The tables come in the writer's one transaction (below):
            // thirteen transactions of their own, each synced, cost more
            // than the rows of a small store.
            Sqlite::createDatabase(path, "", 0600);
            created = true;
        }
    }
    return boost::make_shared<KQCache>(path, sqliteFlags, flags, created);
}

KQCache::KQCache(const std::string& path, int sqliteFlags, int openFlags, bool created)
    : Sqlite::DB(path, sqliteFlags), m_path(path), m_created(created), m_open(true)
{
    if ((openFlags & READONLY) != 0) {
        checkFlags(openFlags);
        m_readOnly = true;
        return;
    }
    m_convert = (openFlags & CONVERT) != 0;
    applyWriterSettings();
    if (m_created)
        exec(kqscript::kCreate);
    if (m_convert)
        return;
    if (!m_created) {
        try {
            exec("delete from vorantis_sam_db_data where key='db_time';");
        } catch (const std::exception&) {
            // A file without the table gets the stamp refused below.
        }
    }
    try {
        exec("insert or replace into vorantis_sam_db_data(key, value) values ('db_time', strftime('%s', 'now'));");
    } catch (const std::exception& e) {
        VEXO_LOG(cacheLogger(), Logger::DEBUG, "Exception updating cache timestamp: %s", e.what());
    }
}

KQCache::KQCache() : Sqlite::DB(kKQCachePath, SQLITE_OPEN_READWRITE), m_path(kKQCachePath), m_open(true)
{
    applyWriterSettings();
}

KQCache::~KQCache() { close(); }

void KQCache::applyWriterSettings()
{
    for (const char* sql : kWriterSettings)
        exec(sql);
}

bool KQCache::close() noexcept
{
    if (!m_open)
        return true;
    m_open = false;
    if (m_readOnly)
        return true;
    try {
        if (m_created)
            exec(kqscript::kIndexes);
        else
            exec("delete from vorantis_sam_stat1 where key='adgroup' or key='lgroup';");
        exec(kqscript::kStatistics);
        exec("end transaction");
        return true;
    } catch (const std::exception& e) {
        VEXO_LOG(cacheLogger(), Logger::DEBUG, "Exception closing cache: %s", e.what());
    }
    return false;
}

void KQCache::requireStoreObjects()
{
    static const std::set<std::string> tables = {"assignment", "command",   "pam",       "role",
                                                  "role_pam",   "role_cmd",  "member",    "user_info",
                                                  "vorantis_sam_stat1",      "vorantis_sam_db_data"};
    boost::shared_ptr<Sqlite::Statement> objects = prepare("select type, name, tbl_name from sqlite_master;");
    while (objects->step()) {
        const std::string type = objects->getString(0);
        const std::string name = objects->getString(1);
        const bool known = (type == "table" && tables.count(name) != 0) ||
                           (type == "index" && tables.count(objects->getString(2)) != 0);
        if (!known)
            throw BadDataException(__FILE__, __LINE__, "kq cache holds " + type + " " + name, 0);
    }
}

std::string KQCache::getSchemaVersion()
{
    std::string version;
    try {
        boost::shared_ptr<Sqlite::Statement> query =
            prepare("select value from vorantis_sam_db_data where key = 'schema_version';");
        if (!query->step())
            throw BadDataException(__FILE__, __LINE__, "schema_version is empty. kq cache is corrupted", 0);
        version = query->getString(0);
    } catch (const std::exception&) {
        version = kqscript::kVersions[0];
    }
    if (version == kqscript::kVersions[0]) {
        try {
            // Compiled only: a file with the statistics table is 0.9.0.
            prepare("select count(*) from vorantis_sam_stat1;");
            version = kqscript::kVersions[1];
        } catch (const std::exception&) {
        }
    }
    return version;
}

int KQCache::getVersionIndex()
{
    const std::string version = getSchemaVersion();
    for (int i = 0; i < 6; ++i) {
        if (version == kqscript::kVersions[i])
            return i;
    }
    return -1;
}

bool KQCache::ConvertKQCache(const std::string& path)
{
    const LoggerPtr logger = cacheLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Converting kq cache file: %s", path.c_str());
    boost::shared_ptr<KQCache> cache;
    try {
        cache = Open(path, CONVERT);
    } catch (const Sqlite::DBException&) {
        VEXO_LOG(logger, Logger::DEBUG, "Fail to open kq cache file %s", path.c_str());
        return false;
    }
    const int index = cache->getVersionIndex();
    if (index == -1) {
        VEXO_LOG(logger, Logger::DEBUG, "Error: Unknown version of kq cache file %s", path.c_str());
        cache->abandon();  // a file this code does not know is not written to
        return false;
    }
    if (index == 5) {
        VEXO_LOG(logger, Logger::DEBUG, "kq cache is the current version. No need to convert.");
        if (!cache->isCreated())
            cache->abandon();  // nothing to write: the file stays as it is
        return true;
    }
    bool converted = false;
    try {
        for (int step = index; step <= 4; ++step)
            cache->exec(kqscript::kConvertSteps[step]);
        cache->exec("delete from vorantis_sam_db_data where key='schema_version';");
        cache->exec(kqscript::kVersionRow);
        converted = cache->close();
    } catch (const Sqlite::DBException&) {
        VEXO_LOG(logger, Logger::DEBUG, "fail to convert kq.cache");
    }
    if (converted)
        return true;
    // A half-converted file would claim a version whose columns it lacks:
    // nothing of it is committed and it goes, so the next load builds anew.
    cache->abandon();
    cache.reset();
    ::unlink(path.c_str());
    return false;
}

}  // namespace vexo::sam
