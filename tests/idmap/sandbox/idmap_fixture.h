// What the idmap sandbox tests share: a random directory table for the
// libdirapi stand-in, the stand-in's files inside the sandbox, and runs of
// the dlopen harness and of other programs.
#pragma once

#include "tests/idmap/test_sids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vexo::test::idmap {

inline constexpr const char* kAbsent = "(absent)";
inline constexpr const char* kNoValue = "(novalue)";
inline constexpr const char* kStandinLib = "/usr/share/tolvenor/lib/libdirapi.so.0";
inline constexpr uint32_t kSentinelId = 3735928559u;

// One object row of the stand-in's table. The attribute fields hold a
// value, kAbsent or kNoValue.
struct Principal {
    std::string category;
    std::string name;
    std::string unixName;
    std::string sidText;
    std::string uidText;
    std::string gidText;
    std::string level;
    cifs_sid sid;  // the binary form of sidText when that is a valid SID
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// A table of random principals, so that no answer can be built in.
class DirTable {
public:
    explicit DirTable(uint64_t seed);

    // Adds a random principal of `category` and returns it for changes
    // before text() is taken.
    Principal& add(const std::string& category);
    void control(const std::string& line);
    std::string text() const;

    // A random SID that no row carries.
    RandomSid unknownSid();
    uint32_t unusedId();

    std::mt19937_64& rng() { return rng_; }

private:
    std::string randomName(const char* prefix);

    std::mt19937_64 rng_;
    std::deque<Principal> rows_;
    std::vector<std::string> controls_;
    std::set<uint32_t> ids_;
};

// A test over a fresh random table; its seed shows in every failure.
class TableTest : public ::testing::Test {
protected:
    uint64_t seed = testSeed();
    DirTable table{seed};
    ::testing::ScopedTrace trace{__FILE__, __LINE__, seedNote(seed)};
};

// A sandbox with its own /usr, the 64-bit stand-in under
// /usr/share/tolvenor/lib and an empty call log; `body` runs inside it.
void inStandinSandbox(const std::function<void()>& body);

// Inside the sandbox.
void writeTable(const DirTable& table);
void writeTableText(const std::string& text);
std::string callLog();
void clearCallLog();
// The last "live sessions=..." line of the call log, or "".
std::string lastLiveLine();
inline constexpr const char* kAllReleased = "live sessions=0 objects=0 strings=0";

// One command's answer from the harness: "> name", then key=value lines.
struct HarnessReply {
    std::string command;
    std::vector<std::pair<std::string, std::string>> fields;
    // The first value of `key`, or "<missing key>".
    std::string get(const std::string& key) const;
    std::vector<std::string> all(const std::string& key) const;
};

struct HarnessRun {
    std::string output;  // everything it printed, for failure messages
    std::vector<HarnessReply> replies;
};

HarnessRun runHarness(const std::string& plugin, const std::vector<std::string>& commands);

// `word` as one shell word.
std::string shellQuote(const std::string& word);

// Runs a shell command and returns its standard output and error.
std::string runShell(const std::string& command);

// cifs-utils' own programs inside the sandbox: the plug-in link in the
// sandbox's /etc points to the build's libkarvex, and the programs work on
// a plain file in /tmp.
inline constexpr const char* kPluginLink = "/etc/cifs-utils/idmap-plugin";
inline constexpr const char* kPlainFile = "/tmp/plain";
void linkPluginAndPlainFile();
// setcifsacl adding an ACE for `name` to the plain file; its output.
std::string setcifsacl(const std::string& name);
std::string getcifsacl();

// Where setcifsacl and getcifsacl need the sanitizer runtime preloaded to
// load a sanitized plug-in: an environment prefix for runShell, else "".
std::string sanitizerPrefix();

// The stand-in's text for `code` (the tests link the same stand-in).
std::string codeText(int code);

}  // namespace vexo::test::idmap
