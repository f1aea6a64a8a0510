// The seed of a randomised test. VEXO_TEST_SEED, when set, fixes it for the
// whole suite so that a failing run replays with the same input; otherwise
// each test draws a fresh one. Failures show the seed as the assignment that
// replays it (seedNote, through SCOPED_TRACE or a ScopedTrace member).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>

namespace vexo::test {

inline constexpr const char* kSeedVariable = "VEXO_TEST_SEED";

// The first of `variables` that is set (decimal); else a fresh seed.
inline uint64_t testSeed(std::initializer_list<const char*> variables = {kSeedVariable})
{
    for (const char* name : variables) {
        const char* fixed = std::getenv(name);
        if (fixed != nullptr && *fixed != '\0')
            return std::strtoull(fixed, nullptr, 10);
    }
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) | device();
}

inline std::string seedNote(uint64_t seed, const char* variable = kSeedVariable)
{
    return std::string(variable) + "=" + std::to_string(seed) + " replays this run";
}

}  // namespace vexo::test
