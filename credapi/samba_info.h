// The Samba installation probe: runs the helper script
// "/usr/share/tolvenor/bin/samba_info.sh" once per kind of information
// ("-v" version, "-b" build information, "-c" configuration) and keeps what
// it prints in one SambaInfo. Channel "samba.libtdbso".
//
// The helper runs with an empty environment and standard error closed; a
// run that has not ended after HELPER_TIME_LIMIT seconds is killed and
// counts as not started, and lines are cut at HELPER_LINE_LIMIT bytes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

inline constexpr const char* SAMBA_INFO_SCRIPT = "/usr/share/tolvenor/bin/samba_info.sh";
inline constexpr const char* SAMBA_DEFAULT_BASE_PATH = "/opt/vorantis/samba";
inline constexpr int HELPER_TIME_LIMIT = 10;
inline constexpr std::size_t HELPER_LINE_LIMIT = 4096;

struct SambaInfo {
    explicit SambaInfo(const std::string& basePath) : basePath(basePath) {}
    ~SambaInfo();
    SambaInfo(const SambaInfo&) = delete;
    SambaInfo& operator=(const SambaInfo&) = delete;

    std::string version;
    std::int32_t majorVersion = 0;
    std::int32_t minorVersion = 0;
    std::int32_t revision = 0;
    std::string basePath;
    std::string binDir;
    std::string sbinDir;
    std::string libDir;
    std::string lockDir;
    std::string secretsPath;
    std::string shlibExt;
    std::string configFile;
    std::string homeDirTemplate = "/home/%U";
    std::string shellTemplate;
    std::string realm;
    std::string workgroup;
    std::string netbiosName;
    bool withAds = false;
    bool haveLdap = false;
    bool haveKrb5 = false;
    bool securityAds = false;
    // The read end of the running helper's output, -1 between runs.
    int stream = -1;
    std::string line;
    pid_t childPid = 0;
    // When the running helper's time is up, and whether it ran out.
    std::chrono::steady_clock::time_point deadline{};
    bool timedOut = false;
    std::string pending;  // bytes read past the current line
};

// Starts program with (program, first, second); the read end of its
// standard output is returned (-1 when it could not be started).
int sambaOpen(SambaInfo& info, const std::string& program, const std::string& first, const std::string& second);
// Closes the stream and waits for the child (killed first when its time
// ran out).
void closeCommand(SambaInfo& info);
// The next line of the stream into info.line; false at the end of output
// with nothing read, or when the time ran out.
bool readLine(SambaInfo& info);
void execVersion(SambaInfo& info);
// The parsers of the three outputs, one line an element (the version lines
// are upper-cased in place).
void parseVersionLines(SambaInfo& info, std::vector<std::string>& lines);
void parseBuildLines(SambaInfo& info, const std::vector<std::string>& lines);
void parseConfigLines(SambaInfo& info, const std::vector<std::string>& lines);
// Raises NotFoundException (rc -1) when the helper cannot be run.
void execBuildInfo(SambaInfo& info);
void execConfigInfo(SambaInfo& info);
// The whole probe; false when the build information could not be read.
bool populate(SambaInfo& info, const std::string& basePath);

}  // namespace vexo
