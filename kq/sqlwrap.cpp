// The SQLite access layer: connections, statements, database creation.
#include "kq/sqlwrap.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/config_file.h"
#include "runtime/log.h"

namespace Sqlite {

namespace {

const char* const kSqlWrapChannel = "sql.wrap";
const char* const kTypeName = "DBException";

// Messages are formatted into 512 bytes, as every message of the store.
std::string format512(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format512(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

[[noreturn]] void raiseText(int line, const std::string& message)
{
    throw DBException(__FILE__, line, message, 0, kTypeName);
}

const char* errorText(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

// The library opens its file blocking: a FIFO or a device at the path would
// hang the caller, and with it everybody queued on the store's lock. The
// path must name a regular file; a missing one goes on (the library creates
// it when the flags ask, else reports it).
void requireRegularFile(const std::string& path)
{
    vexo::UniqueFd fd;
    int error = 0;
    const vexo::ConfigFileStatus status =
        vexo::openConfigFile(path, fd, error, 0, std::numeric_limits<std::size_t>::max());
    if (status == vexo::ConfigFileStatus::NOT_REGULAR)
        raiseText(__LINE__, format512("Failed to open database %s: %s\n", path.c_str(),
                                      vexo::configFileReason(status, error).c_str()));
}

}  // namespace

DB::DB(const std::string& path, int flags)
{
    m_db = nullptr;
    requireRegularFile(path);
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc == SQLITE_OK)
        return;
    if (m_db != nullptr) {
        const std::string text = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        raiseText(__LINE__, format512("Failed to open database %s: %s\n", path.c_str(), text.c_str()));
    }
    raiseText(__LINE__, format512("Failed to open database %s\n", path.c_str()));
}

DB::~DB()
{
    if (m_db == nullptr)
        return;
    if (sqlite3_close(m_db) != SQLITE_OK) {
        VEXO_LOG(vexo::getLogger(kSqlWrapChannel), vexo::Logger::WARN, "failed to close DB\n");
        // A statement still lives: the connection closes when it is finalized,
        // so neither its descriptor nor its memory is lost.
        sqlite3_close_v2(m_db);
    }
    m_db = nullptr;
}

void DB::exec(const std::string& sql)
{
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        raiseText(__LINE__, format512("Failed to execute statement: %s : %s\n", sql.c_str(), errorText(m_db)));
}

boost::shared_ptr<Statement> DB::prepare(const std::string& sql)
{
    return boost::make_shared<Statement>(*this, sql);
}

Statement::Statement(DB& db, const std::string& sql) : m_db(&db)
{
    // The legacy interface on purpose: only the first statement of the text
    // is compiled, and a step reports the library's own result.
    if (sqlite3_prepare(db.handle(), sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        raiseText(__LINE__,
                  format512("Failed to prepare statement: %s : %s\n", sql.c_str(), errorText(db.handle())));
    }
}

Statement::~Statement()
{
    const int rc = sqlite3_finalize(m_stmt);
    if (rc != SQLITE_OK)
        VEXO_LOG(vexo::getLogger(kSqlWrapChannel), vexo::Logger::DEBUG, "Finalized statement with error code: %d\n",
                 rc);
}

void Statement::raise(const char* format) const
{
    raiseText(__LINE__, format512(format, errorText(m_db->handle())));
}

void Statement::bind(int index, int value)
{
    if (sqlite3_bind_int(m_stmt, index, value) != SQLITE_OK)
        raise("Failed to bind: %s\n");
}

void Statement::bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(m_stmt, index, static_cast<sqlite3_int64>(value)) != SQLITE_OK)
        raise("Failed to bind: %s\n");
}

void Statement::bind(int index, const std::string& value)
{
    if (sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        raise("Failed to bind: %s\n");
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    raise("Failed to step: %s\n");
}

void Statement::execute()
{
    StatementClearer clearer(*this);
    if (sqlite3_step(m_stmt) != SQLITE_DONE)
        raise("Failed to step: %s\n");
    clearer.release();
    clear();
}

int Statement::queryInt()
{
    StatementClearer clearer(*this);
    if (!step())
        raiseText(__LINE__, "No result\n");
    return sqlite3_column_int(m_stmt, 0);
}

int64_t Statement::queryInt64()
{
    StatementClearer clearer(*this);
    if (!step())
        raiseText(__LINE__, "No result\n");
    return sqlite3_column_int64(m_stmt, 0);
}

int Statement::getInt(int column) { return sqlite3_column_int(m_stmt, column); }

int64_t Statement::getInt64(int column) { return sqlite3_column_int64(m_stmt, column); }

std::string Statement::getString(int column)
{
    // The pointer first, then the count: the count describes the form the
    // pointer was taken in.
    const void* bytes = sqlite3_column_blob(m_stmt, column);
    const int count = sqlite3_column_bytes(m_stmt, column);
    if (bytes == nullptr || count <= 0)
        return std::string();
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

int Statement::columnCount() { return sqlite3_column_count(m_stmt); }

std::string Statement::columnName(int column)
{
    const char* name = sqlite3_column_name(m_stmt, column);
    return name != nullptr ? name : std::string();
}

void Statement::reset()
{
    if (sqlite3_reset(m_stmt) != SQLITE_OK)
        VEXO_LOG(vexo::getLogger(kSqlWrapChannel), vexo::Logger::DEBUG, "Reseted statement with last error: %s\n",
                 errorText(m_db->handle()));
}

void Statement::clear()
{
    reset();
    if (sqlite3_clear_bindings(m_stmt) != SQLITE_OK)
        raise("Failed to clear: %s\n");
}

StatementClearer::~StatementClearer()
{
    if (m_statement == nullptr)
        return;
    try {
        m_statement->clear();
    } catch (const std::exception&) {
        // The statement's own failure is the one that counts.
    }
}

void createDatabase(const std::string& path, const std::string& script, mode_t mode)
{
    ::unlink(path.c_str());
    {
        boost::shared_ptr<DB> db = boost::make_shared<DB>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db->exec(script);
    }
    if (::chmod(path.c_str(), mode) != 0)
        throw vexo::IOException(__FILE__, __LINE__, "failed to chmod db", errno);
}

}  // namespace Sqlite
