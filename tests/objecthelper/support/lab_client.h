// What the peer tests share: a private /var with "/var/tolvenor" that sees
// the lab client's Kerberos and name configuration (the client's own files
// are bound over /etc only in its mount namespace, which the sandbox's
// overlay hides), and the values of an ldbsearch answer.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/objecthelper/support/index_files.h"
#include "tests/support/sandbox.h"

namespace vexo::test {

inline Sandbox clientSandbox()
{
    Sandbox sandbox = tolvenor();
    sandbox.seedNetworkFiles();
    return sandbox;
}

// The first value of each attribute in ldbsearch's output.
inline std::map<std::string, std::string> firstValues(const std::string& output)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos && values.count(line.substr(0, colon)) == 0)
            values[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return values;
}

}  // namespace vexo::test
