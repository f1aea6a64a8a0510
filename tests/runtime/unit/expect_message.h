// The message of the exception of type E that `f` raises, or a marker text
// when it raises nothing or something else.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vexo::test {

template <typename E>
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception> ") + e.what();
    }
    return "<no exception>";
}

}  // namespace vexo::test
