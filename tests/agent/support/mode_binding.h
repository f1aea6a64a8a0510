// A directory binding whose domain reports the Windows 2000 level or mixed
// mode as the test sets them.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tests/cache/support/directory_double.h"

namespace vexo::test {

class ModeBinding : public DirectoryBinding {
public:
    ModeBinding(std::shared_ptr<Directory> directory, const std::string& domain, bool gc, const std::string& server,
                bool w2k, bool mixedMode)
        : DirectoryBinding(std::move(directory), domain, gc, server), m_w2k(w2k), m_mixedMode(mixedMode)
    {
    }
    bool isW2K() override { return m_w2k; }
    bool isMixedMode() override { return m_mixedMode; }

private:
    bool m_w2k;
    bool m_mixedMode;
};

}  // namespace vexo::test
