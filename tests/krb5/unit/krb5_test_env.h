// A krb5.conf of the test's own, named by KRB5_CONFIG for the body's process
// (bodies run in runInChild, so the variable dies with them).
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/runtime/unit/temp_dir.h"

namespace vexo::test {

class Krb5Conf {
public:
    explicit Krb5Conf(const std::string& content) : m_path(m_dir.path() + "/krb5.conf")
    {
        std::ofstream(m_path) << content;
        ::setenv("KRB5_CONFIG", m_path.c_str(), 1);
    }
    const std::string& path() const { return m_path; }
    const std::string& dir() const { return m_dir.path(); }
    std::string content() const
    {
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    ScratchDir m_dir;
    std::string m_path;
};

}  // namespace vexo::test
