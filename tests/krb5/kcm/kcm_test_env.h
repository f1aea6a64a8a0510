// A krb5.conf of the test's own named by KRB5_CONFIG for the body's process
// (bodies run in runInChild, so the variable dies with them).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/support/netenv.h"

namespace vexo::test {

class CacheConf {
public:
    explicit CacheConf(const std::string& content) : m_dir("krb5conf"), m_path(m_dir.path() + "/krb5.conf")
    {
        std::ofstream(m_path) << content;
        // Readable by the other uids a sandbox test runs tools as.
        ::chmod(m_dir.path().c_str(), 0755);
        ::chmod(m_path.c_str(), 0644);
        ::setenv("KRB5_CONFIG", m_path.c_str(), 1);
    }
    const std::string& path() const { return m_path; }

private:
    ScratchDir m_dir;
    std::string m_path;
};

}  // namespace vexo::test
