// The names a sandbox's body makes at the top of its private /tmp, /run,
// /dev/shm and /var/tmp. A checkout standing at one of them (kept there,
// the host's own) would be written over or hidden, so scripts/test refuses
// every place tests/support/sandbox-names lists, and every sandbox checks
// that the names it made are in that list: the list stays exactly what the
// tests make at run time, however a name is built.
#pragma once

#include <string>
#include <vector>

#include "runtime/unique_fd.h"

namespace vexo::test {

// The directories whose new entries count.
extern const char* const kWatchedForNames[4];

class NameWatch {
public:
    // Watches the directories that exist; what failed, if anything, is in
    // error().
    NameWatch();
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    // Every path made directly in a watched directory since the watch
    // began (made and removed again included), each once.
    std::vector<std::string> made();
    const std::string& error() const { return m_error; }

private:
    UniqueFd m_fd;
    std::vector<std::pair<int, std::string>> m_watches;
    std::vector<std::string> m_made;
    std::string m_error;
};

// The lines of the list file `listFile` (none when it cannot be read). A line is
// a path glob ("/tmp/krb5cc_*"); a run of six or more X in it stands for as
// many letters, digits or underscores, the names mkstemp, mkdtemp, mktemp
// and their kin make (never a place refused: they pick another name where
// one exists). '#' starts a comment.
std::vector<std::string> readNameList(const std::string& listFile);

// Of `made`, those no line of `list` matches.
std::vector<std::string> unlistedNames(const std::vector<std::string>& made, const std::vector<std::string>& list);

}  // namespace vexo::test
