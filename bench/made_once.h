// A benchmark's shared fixture, made on first use; when making it fails,
// every case that asks skips, saying why ("needs the lab (...): " and the
// failure).
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>

namespace vexo::bench {

template <class Fixture>
Fixture* madeOnceOrSkip(benchmark::State& state, const char* program)
{
    static std::unique_ptr<Fixture> made;
    static std::string failure;
    if (!made && failure.empty()) {
        try {
            made = std::make_unique<Fixture>();
        } catch (const std::exception& e) {
            failure = std::string("needs the lab (sudo scripts/lab exec build/bench/") + program + "): " + e.what();
        }
    }
    if (!made)
        state.SkipWithError(failure.c_str());
    return made.get();
}

}  // namespace vexo::bench
