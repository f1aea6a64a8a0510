// The test program doubles as the probe that spawned children run: started
// with the single argument "--vexo-fd-probe", it prints its open descriptors
// ("fd N <target>") and its environment ("env NAME=VALUE") on descriptor 1
// and exits before any test runs.
#pragma once

namespace vexo::test {

constexpr const char* kFdProbeFlag = "--vexo-fd-probe";

}  // namespace vexo::test
