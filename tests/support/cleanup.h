// Runs a function when it goes, whatever the test body did: undoes what a
// peer test changed on the lab (accounts, rules, attributes).
#pragma once

#include <functional>
#include <utility>

namespace vexo::test {

class Cleanup {
public:
    explicit Cleanup(std::function<void()> fn) : m_fn(std::move(fn)) {}
    ~Cleanup() { m_fn(); }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

private:
    std::function<void()> m_fn;
};

}  // namespace vexo::test
