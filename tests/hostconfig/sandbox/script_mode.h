// The installed auto-edit scripts inside a Sandbox body, and the two modes
// of the configuration drivers run against each other. The body's sandbox
// needs overlays of "/usr/share" and "/usr/lib/x86_64-linux-gnu".
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "hostconfig/drivers.h"
#include "hostconfig/scripts.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/support/sandbox.h"

namespace vexo::test {

// A sandbox for the scripts: its own "/usr/share" (where they are
// installed) and library directory (Perl's, and the modules the tests put
// there).
inline Sandbox scriptModeSandbox()
{
    return std::move(Sandbox().overlay("/usr/share").overlay("/usr/lib/x86_64-linux-gnu"));
}

// The scripts at their installed paths, from the source tree, mode 0755,
// with Perl limited to the modules of perl-base: empty directories over
// every other Perl library directory.
inline void installAutoEditScripts()
{
    namespace fs = std::filesystem;
    const fs::path source = HOSTCONFIG_SCRIPTS_DIR;
    fs::create_directories("/usr/share/tolvenor/scripts");
    fs::create_directories("/usr/share/tolvenor/bin");
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        const bool restart = name == "nscdrestart.sh";
        const fs::path target = fs::path(restart ? "/usr/share/tolvenor/bin" : "/usr/share/tolvenor/scripts") / name;
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), name.ends_with(".pm") ? 0644 : 0755);
    }
    for (const char* dir : {"/usr/share/perl", "/usr/share/perl5", "/usr/lib/x86_64-linux-gnu/perl",
                            "/usr/lib/x86_64-linux-gnu/perl5"}) {
        if (fs::is_directory(dir)) {
            ASSERT_EQ(::mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << dir;
        }
    }
}

// Only `area` ("nss", "nscd", "apparmor", "pam") is edited or restored.
inline void onlyArea(const std::string& area)
{
    for (const char* each : {"nss", "nscd", "apparmor", "pam", "slapd"}) {
        Props().put(std::string("agentrix.autoedit.") + each, each == area ? "true" : "false");
    }
    Props().put("agentrix.krb5.autoedit", "false");
}

// applyConfig in script mode or built-in mode; an exception fails the test.
inline void applyIn(bool scriptMode)
{
    Props().put("autoedit.via.binary", scriptMode ? "false" : "true");
    try {
        applyConfig();
    } catch (const VEXOException& e) {
        ADD_FAILURE() << (scriptMode ? "script mode: " : "built-in mode: ") << e.what();
    }
}

inline int restoreIn(bool scriptMode)
{
    Props().put("autoedit.via.binary", scriptMode ? "false" : "true");
    return restoreConfig();
}

// Every entry below /etc (but the labs' /etc/netns, which the host's labs
// may change meanwhile) with its type, mode, owner and content or link text.
inline std::map<std::string, std::string> etcState()
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator("/etc"); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        if (path == "/etc/netns") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid);
        if (S_ISLNK(st.st_mode))
            line += " -> " + fs::read_symlink(path).string();
        else if (S_ISREG(st.st_mode))
            line += "\n" + readWhole(path);
        state[path] = line;
    }
    return state;
}

// The entries in which two states differ, each with both descriptions; ""
// when they agree.
inline std::string differences(const std::map<std::string, std::string>& a,
                               const std::map<std::string, std::string>& b)
{
    std::string out;
    for (const auto& [path, line] : a) {
        const auto other = b.find(path);
        if (other == b.end())
            out += path + ": only before: " + line + "\n";
        else if (other->second != line)
            out += path + ":\n--- before\n" + line + "\n--- after\n" + other->second + "\n";
    }
    for (const auto& [path, line] : b) {
        if (a.count(path) == 0)
            out += path + ": only after: " + line + "\n";
    }
    return out;
}

// Puts /etc back to `state` (an etcState): entries it does not have go,
// the others are made again as it describes them.
inline void resetEtc(const std::map<std::string, std::string>& state)
{
    namespace fs = std::filesystem;
    const auto now = etcState();
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        if (state.count(it->first) == 0)
            fs::remove_all(it->first);
    }
    for (const auto& [path, line] : state) {
        const auto current = now.find(path);
        if (current != now.end() && current->second == line)
            continue;
        const size_t space = line.find(' ');
        const mode_t mode = static_cast<mode_t>(std::stoul(line.substr(0, space)));
        const size_t colon = line.find(':', space);
        const uid_t uid = static_cast<uid_t>(std::stoul(line.substr(space + 1, colon - space - 1)));
        const gid_t gid = static_cast<gid_t>(std::stoul(line.substr(colon + 1)));
        if (S_ISDIR(mode)) {
            fs::create_directories(path);
        } else {
            fs::remove_all(path);
            if (S_ISLNK(mode)) {
                fs::create_symlink(line.substr(line.find(" -> ") + 4), path);
            } else {
                writeWhole(path, line.substr(line.find('\n') + 1));
            }
        }
        ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
        if (!S_ISLNK(mode)) {
            ASSERT_EQ(::chmod(path.c_str(), mode & 07777), 0) << path;
        }
    }
    ASSERT_EQ(differences(state, etcState()), "");
}

// Both modes over the host as it is now, each edit made from that host.
// The script edit leaves the files the built-in edit leaves; each mode's
// restore brings back, from either mode's edit, what the built-in restore
// brings back from its own edit (with `exact`, the host as it was).
// `edited` runs after every edit (a check over the edited host). Returns
// the built-in edit's state.
inline std::map<std::string, std::string> expectModesAgree(const std::function<void()>& edited = {},
                                                           bool exact = true)
{
    const auto before = etcState();
    applyIn(false);
    const auto builtinEdit = etcState();
    if (edited)
        edited();
    EXPECT_EQ(restoreIn(false), 0);
    const auto builtinRestored = etcState();
    if (exact) {
        EXPECT_EQ(differences(before, builtinRestored), "") << "built-in edit, built-in restore";
    }

    const struct {
        bool scriptEdit;
        bool scriptRestore;
        const char* what;
    } rounds[] = {{true, false, "script edit, built-in restore"},
                  {false, true, "built-in edit, script restore"},
                  {true, true, "script edit, script restore"}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.what);
        resetEtc(before);
        applyIn(round.scriptEdit);
        EXPECT_EQ(differences(builtinEdit, etcState()), "") << "the edit";
        if (edited && round.scriptEdit)
            edited();
        EXPECT_EQ(restoreIn(round.scriptRestore), 0);
        EXPECT_EQ(differences(builtinRestored, etcState()), "") << "the restore";
    }
    return builtinEdit;
}

}  // namespace vexo::test
