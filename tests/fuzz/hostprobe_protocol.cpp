// fuzz-depends: hostprobe_core
// Feeds arbitrary bytes as a check script's standard output, in two pieces
// split at the first byte's position, to the line reader and dispatcher: no
// crash, no test left open, the indentation restored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "hostprobe/check_options.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vexo::CheckOptions* options = [] {
        auto* o = new vexo::CheckOptions();
        o->deferOutput = true;  // tests print nothing when they end
        return o;
    }();
    static std::ostringstream logSink;
    static bool redirected = [] {
        std::clog.rdbuf(logSink.rdbuf());
        return true;
    }();
    (void)redirected;
    vexo::settings = options;
    vexo::indentLevel = 0;

    const char* bytes = reinterpret_cast<const char*>(data);
    size_t split = size == 0 ? 0 : data[0] % (size + 1);
    {
        vexo::ScriptProtocol protocol;
        protocol.feed(bytes, split);
        protocol.feed(bytes + split, size - split);
        protocol.finish();
        if (protocol.testOpen() || vexo::scriptTestOpen || vexo::indentLevel != 0) {
            std::abort();
        }
    }
    if (vexo::indentLevel != 0) {
        std::abort();
    }
    vexo::keptResults.clear();
    logSink.str(std::string());
    return 0;
}
