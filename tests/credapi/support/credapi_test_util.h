// Small helpers of the credapi tests: canned Samba helper scripts, shell
// commands with their output, whole files.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vexo::test {

// A POSIX sh helper that prints the given text for "-v", "-b" and "-c"
// (builtins only: it runs without PATH).
inline std::string cannedHelper(const std::string& version, const std::string& build, const std::string& config,
                                const std::string& extra = "")
{
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        return out + "'";
    };
    return "#!/bin/sh\n" + extra + "case $2 in\n  -v) printf '%s' " + quoted(version) + " ;;\n  -b) printf '%s' " +
           quoted(build) + " ;;\n  -c) printf '%s' " + quoted(config) + " ;;\nesac\n";
}

// Runs a shell command; its standard output (standard error joins it when
// withErrors); *status gets the wait status.
inline std::string shell(const std::string& command, int* status = nullptr, bool withErrors = false)
{
    FILE* pipe = popen((command + (withErrors ? " 2>&1" : "")).c_str(), "r");
    std::string out;
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    const int rc = pclose(pipe);
    if (status != nullptr)
        *status = rc;
    return out;
}

inline std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool contains(const std::vector<std::string>& records, const std::string& text)
{
    for (const std::string& record : records) {
        if (record.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vexo::test
