// The SQL functions the query engine registers on its connection. They run
// inside the SQLite library: no C++ exception may pass through it, so a
// failure becomes an SQL error that fails the running statement (and the
// query then answers its own failure value).
#include "kq/kqdatareader.h"

#include "kq/kq_clock.h"
#include "kq/sysrights.h"
#include "kq/timebox.h"

namespace vexo::sam {

namespace {

// An argument as bytes: NULL gives "".
std::string sqlValueToString(sqlite3_value* value)
{
    const void* bytes = sqlite3_value_blob(value);
    const int count = sqlite3_value_bytes(value);
    if (bytes == nullptr || count <= 0)
        return std::string();
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

KQDataReader* readerOf(sqlite3_context* context)
{
    return static_cast<KQDataReader*>(sqlite3_user_data(context));
}

void isMemberFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    try {
        KQDataReader* reader = readerOf(context);
        if (reader == nullptr) {
            sqlite3_result_error(context, "ismember: no reader", -1);
            return;
        }
        sqlite3_result_int(context, reader->isMember(sqlValueToString(argv[0])) ? 1 : 0);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "ismember failed", -1);
    }
}

void isLocalMemberFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    try {
        KQDataReader* reader = readerOf(context);
        if (reader == nullptr) {
            sqlite3_result_error(context, "islmember: no reader", -1);
            return;
        }
        sqlite3_result_int(context, reader->isLocalMember(sqlValueToString(argv[0])) ? 1 : 0);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "islmember failed", -1);
    }
}

void timeboxFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    try {
        sqlite3_result_int(context, timeboxPermits(sqlValueToString(argv[0]), kqNow()) ? 1 : 0);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "timebox failed", -1);
    }
}

void alwaysPermitLoginFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    const bool permitted = sqlite3_value_type(argv[0]) == SQLITE_INTEGER &&
                           isAlwaysPermitLogin(static_cast<uint32_t>(sqlite3_value_int(argv[0])));
    sqlite3_result_int(context, permitted ? 1 : 0);
}

}  // namespace

void KQDataReader::registerFunctions()
{
    sqlite3* db = m_db->handle();
    sqlite3_create_function(db, "ismember", 1, SQLITE_UTF8, this, &isMemberFunction, nullptr, nullptr);
    sqlite3_create_function(db, "islmember", 1, SQLITE_UTF8, this, &isLocalMemberFunction, nullptr, nullptr);
    sqlite3_create_function(db, "timebox", 1, SQLITE_UTF8, this, &timeboxFunction, nullptr, nullptr);
    sqlite3_create_function(db, "isalwayspermitloginrole", 1, SQLITE_UTF8, this, &alwaysPermitLoginFunction,
                            nullptr, nullptr);
    sqlite3_progress_handler(
        db, kBudgetStep,
        [](void* reader) -> int { return --static_cast<KQDataReader*>(reader)->m_budgetLeft < 0 ? 1 : 0; }, this);
}

}  // namespace vexo::sam
