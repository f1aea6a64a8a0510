// Shared set-up of the audit-trail tests: a private directory with the log
// file, the data directory and the library path, and readers for the log
// file and the stand-in library's call log. Use inside runInChild: the
// logger, the configuration, the loader and the cached default targets are
// process-wide.
#pragma once

#include "audit/audit_trail_internal.h"
#include "audit/audit_trail_zq_libloader.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexo::test {

class AuditTestEnv {
public:
    // Logs go to <dir>/audit.log ("audittrail" channels at DEBUG), the data
    // directory moves to <dir>/data/, and the library path points at
    // <dir>/lib/zuriveriz.so (absent until placeLibrary). Extra keys are put
    // into the configuration before the logger reads it.
    explicit AuditTestEnv(std::initializer_list<std::pair<std::string, std::string>> keys = {});
    ~AuditTestEnv();
    AuditTestEnv(const AuditTestEnv&) = delete;
    AuditTestEnv& operator=(const AuditTestEnv&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string libDir() const { return m_dir + "/lib"; }
    std::string libPath() const { return libDir() + "/zuriveriz.so"; }

    // Copies a stand-in build ("zuriveriz", "zuriveriz-noinstname",
    // "zuriveriz-nocommand") to the library path with the control text.
    void placeLibrary(const std::string& variant = "zuriveriz", const std::string& control = "");
    // Puts a file at the library path.
    void placeFile(const std::string& content);

    // Lines of the log file and of the call log.
    std::vector<std::string> logLines() const;
    std::vector<std::string> callLines() const;
    // Lines holding text.
    std::vector<std::string> logMatching(const std::string& text) const;
    std::vector<std::string> callsMatching(const std::string& text) const;
    // The log lines holding "AUDIT_TRAIL|".
    std::vector<std::string> records() const { return logMatching("AUDIT_TRAIL|"); }

private:
    std::string m_dir;
    std::unique_ptr<ScopedZqLibPath> m_path;
};

// The directory of the stand-in builds.
std::string standinBuildDir();
std::string slurpFile(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);
bool endsWith(const std::string& text, const std::string& tail);
// The text after the first occurrence of marker ("" when absent).
std::string after(const std::string& text, const std::string& marker);

// A parameter list for the targets: texts and numbers as the event API
// stores them.
class ParamBuilder {
public:
    ParamBuilder& text(const char* value);
    ParamBuilder& u32(uint32_t value);
    ParamBuilder& u64(uint64_t value);
    ParamBuilder& i32(int32_t value);
    ParamBuilder& i64(int64_t value);
    ParamBuilder& real(double value);
    ParamBuilder& time(int64_t seconds, int64_t microseconds);
    ParamBuilder& nullOf(uint32_t type);
    AuditTrailParamList& list() { return m_list; }

private:
    template <typename T>
    ParamBuilder& add(uint32_t type, T value);
    AuditTrailParamList m_list;
};

}  // namespace vexo::test
