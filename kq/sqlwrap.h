// The SQLite access layer of the authorization store (channel "sql.wrap"):
// one connection (`DB`), compiled statements (`Statement`) and the creation
// of a database file from a script. Every non-success result of the library
// becomes a `Sqlite::DBException` ("DBException", rc 0) whose message ends
// with the library's error text and a newline. No busy handler, no time-out,
// no retry: a locked database fails the call at once.
#pragma once

#include <sqlite3.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "runtime/error_util.h"

namespace Sqlite {

class Statement;

// One open connection, from construction to destruction. Every Statement of
// a DB must be released before it; a connection whose statements outlive it
// is logged and closed once its last statement is finalized.
class DB {
public:
    // path and the library's open flags, passed unchanged (no VFS).
    DB(const std::string& path, int flags);
    ~DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    // Runs every statement of the text; rows are discarded.
    void exec(const std::string& sql);
    // Compiles the first statement of the text.
    boost::shared_ptr<Statement> prepare(const std::string& sql);

    // The library's handle (null only after a failed open): the loaders read
    // the last row id through it, the query engine registers its functions.
    sqlite3* handle() const noexcept { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// One compiled statement. It keeps its bindings and cursor between calls and
// is reused by binding, running and clearing. Used by one caller at a time.
class Statement {
public:
    Statement(DB& db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1; text is copied by the library.
    void bind(int index, int value);
    void bind(int index, int64_t value);
    void bind(int index, const std::string& value);

    // True when a row is ready, false when done; raises on anything else and
    // leaves the statement as it is.
    bool step();
    // Runs a statement that yields no row (a row is a failure); cleared
    // afterwards on every path.
    void execute();
    // Column 0 of the first row ("No result\n" without one); cleared
    // afterwards on every path.
    int queryInt();
    int64_t queryInt64();

    // Columns count from 0.
    int getInt(int column);
    int64_t getInt64(int column);
    // The column's bytes, zero bytes kept; NULL gives "".
    std::string getString(int column);
    int columnCount();
    std::string columnName(int column);

    // Back to fresh; a failure is only logged (DEBUG).
    void reset();
    // reset, then the bindings dropped; raises when dropping them fails.
    void clear();

    sqlite3_stmt* handle() const noexcept { return m_stmt; }

private:
    [[noreturn]] void raise(const char* format) const;

    sqlite3_stmt* m_stmt = nullptr;
    DB* m_db;  // not owned: only its error text is read
};

// Clears a statement when it goes out of scope, swallowing a failure of the
// clearing (an error path must not lose its own exception).
class StatementClearer {
public:
    explicit StatementClearer(Statement& statement) noexcept : m_statement(&statement) {}
    ~StatementClearer();
    StatementClearer(const StatementClearer&) = delete;
    StatementClearer& operator=(const StatementClearer&) = delete;
    // The caller clears on its own (and lets that failure through).
    void release() noexcept { m_statement = nullptr; }

private:
    Statement* m_statement;
};

// Removes the file, creates a database there with the script and sets its
// mode. A failure of the open or the script leaves the half-written file;
// a failed chmod raises IOException "failed to chmod db" (rc errno) after
// the content is written and closed.
void createDatabase(const std::string& path, const std::string& script, mode_t mode);

}  // namespace Sqlite
