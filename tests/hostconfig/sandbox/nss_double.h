// The stand-in name-service module of tests/hostconfig/doubles/ where
// glibc loads the source "tolvenor" from, for the sandbox tests that run
// getent over an edited switch (the sandbox needs an overlay of
// kModuleLibraryDir).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/hostconfig/hostconfig_files.h"

namespace vexo::test {

// Where glibc and PAM find the stand-in modules.
inline constexpr char kModuleLibraryDir[] = "/usr/lib/x86_64-linux-gnu";

inline void installNssDouble()
{
    writeWhole(std::string(kModuleLibraryDir) + "/libnss_tolvenor.so.2", readWhole(HOSTCONFIG_NSS_DOUBLE));
    ASSERT_NE(readWhole(std::string(kModuleLibraryDir) + "/libnss_tolvenor.so.2"), "");
}

}  // namespace vexo::test
