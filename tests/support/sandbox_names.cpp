/*
 * Collects the names that appear in the watched directories through inotify and compares them with
 * a list of globs. The watch must exist before the names are made, since inotify reports nothing
 * earlier. made() turns queued events into paths, and unlistedNames() returns those that no line
 * from readNameList() matches.
 */
#include "tests/support/sandbox_names.h"

#include <fnmatch.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vexo::test {

const char* const kWatchedForNames[4] = {"/tmp", "/run", "/dev/shm", "/var/tmp"};

NameWatch::NameWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd.get() < 0) {
        m_error = std::string("inotify_init1: ") + std::strerror(errno);
        return;
    }
    for (const char* dir : kWatchedForNames) {
        // A rename into the directory counts like a creation. A missing directory is passed over;
        // another failure lands in m_error while the remaining directories are still tried.
        const int wd = ::inotify_add_watch(m_fd.get(), dir, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd >= 0)
            m_watches.emplace_back(wd, dir);
        else if (errno != ENOENT)
            m_error = std::string("watch ") + dir + ": " + std::strerror(errno);
    }
}

std::vector<std::string> NameWatch::made()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = m_fd.get() < 0 ? -1 : ::read(m_fd.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length, as len counts the name with its padding. Stepping on before
            // the checks lets each continue below reach the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                m_error = "more names were made than the watch holds";
                continue;
            }
            const auto watch = std::find_if(m_watches.begin(), m_watches.end(),
                                            [&](const auto& w) { return w.first == event->wd; });
            if (watch == m_watches.end() || event->len == 0)
                continue;
            const std::string path = watch->second + "/" + event->name;
            // Reading consumes the events, so m_made carries the paths over to later calls.
            if (std::find(m_made.begin(), m_made.end(), path) == m_made.end())
                m_made.push_back(path);
        }
    }
    return m_made;
}

namespace {

// A list line as an fnmatch pattern: each X of a run of six or more stands
// for a letter, digit or underscore.
std::string patternOf(const std::string& line)
{
    std::string pattern;
    for (std::size_t at = 0; at < line.size();) {
        std::size_t run = 0;
        while (at + run < line.size() && line[at + run] == 'X')
            ++run;
        // A shorter run stays literal: XXXXX is copied one X at a time, as what is left never
        // reaches six. /tmp/a.XXXXXX becomes /tmp/a. and six bracket classes, which /tmp/a.b3_Z9q
        // matches.
        if (run >= 6) {
            for (std::size_t i = 0; i < run; ++i)
                pattern += "[A-Za-z0-9_]";
            at += run;
        } else {
            pattern += line[at++];
        }
    }
    return pattern;
}

}  // namespace

std::vector<std::string> readNameList(const std::string& listFile)
{
    std::vector<std::string> lines;
    std::ifstream in(listFile);
    for (std::string line; std::getline(in, line);) {
        // Without a '#', find gives npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }),
                   line.end());
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> unlistedNames(const std::vector<std::string>& made, const std::vector<std::string>& list)
{
    std::vector<std::string> patterns;
    for (const std::string& line : list)
        patterns.push_back(patternOf(line));
    std::vector<std::string> unlisted;
    // With FNM_PATHNAME a * stops at a slash: /tmp/a* does not match /tmp/a/b.
    for (const std::string& path : made)
        if (std::none_of(patterns.begin(), patterns.end(),
                         [&](const std::string& p) { return ::fnmatch(p.c_str(), path.c_str(), FNM_PATHNAME) == 0; }))
            unlisted.push_back(path);
    return unlisted;
}

}  // namespace vexo::test
