// Shared by the authorization store's tests: scratch directories, the
// sqlite3 command-line tool as the independent reader and writer, stores
// written from SQL as a load leaves them, the fixed clock and local times.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kq/kq_clock.h"
#include "kq/kqcache.h"
#include "tests/support/source_dir.h"

namespace vexo::test {

// A private directory under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        char name[] = "/tmp/kq-test-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            m_path = name;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

struct CliResult {
    int status = -1;
    std::string output;  // standard output and error
};

// The sqlite3 tool on a database file, the SQL (or dot commands) on its
// standard input.
inline CliResult sqliteCli(const std::string& db, const std::string& sql)
{
    char name[] = "/tmp/kq-cli-XXXXXX";
    const int fd = ::mkstemp(name);
    CliResult result;
    if (fd < 0)
        return result;
    ::close(fd);
    writeFile(name, sql);
    const std::string command = "sqlite3 -batch '" + db + "' < '" + name + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::unlink(name);
    return result;
}

// The output of a query by the tool; fails the test when the tool fails.
inline std::string cliQuery(const std::string& db, const std::string& sql)
{
    const CliResult result = sqliteCli(db, sql);
    EXPECT_EQ(result.status, 0) << sql << "\n" << result.output;
    return result.output;
}

// A store as a load leaves it: created by a writing open, the rows written
// on that connection, closed (indexes, statistics, commit).
inline void writeStore(const std::string& path, const std::string& sql)
{
    boost::shared_ptr<sam::KQCache> store = sam::KQCache::Open(path, sam::KQCache::READWRITE);
    store->exec(sql);
    ASSERT_TRUE(store->close());
}

inline std::string fixtureText(const std::string& name)
{
    return readFile(sourceDir() + "/tests/fixtures/kq/" + name);
}

// The fixed clock of the queries.
inline int64_t& fixedNow()
{
    static int64_t now = 0;
    return now;
}
inline int64_t fixedClock() { return fixedNow(); }
inline void setNow(int64_t now)
{
    fixedNow() = now;
    sam::setKQClock(&fixedClock);
}

// A moment given in the process's local time zone.
inline int64_t localMoment(int year, int month, int day, int hour, int minute)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&t));
}

// Sets the time zone of this process (tests that need one run in a child).
inline void useTimeZone(const char* zone)
{
    ::setenv("TZ", zone, 1);
    ::tzset();
}

inline int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

// SQL for a blob of bytes given as hexadecimal.
inline std::string blobOf(const std::string& hex) { return "X'" + hex + "'"; }

// A 21-byte time box with the given bytes set (hexadecimal pairs at
// positions), every other byte 0.
inline std::string timeboxHex(std::initializer_list<std::pair<int, int>> bytes)
{
    unsigned char box[21] = {};
    for (const auto& [index, value] : bytes)
        box[index] = static_cast<unsigned char>(value);
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : box) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

}  // namespace vexo::test
