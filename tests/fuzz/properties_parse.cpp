// fuzz-depends: vexo_runtime
// Bytes as a configuration file: the parser, the getters and the writer's
// quoting must neither crash nor disagree (a written value reads back as
// itself).
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void discardRecord(int, const char*) {}

// Records (bad levels, facilities) go nowhere, never to the machine's syslog.
const bool g_quiet = [] {
    vexo::setMessageWriter(&discardRecord);
    vexo::Properties defaults;
    vexo::Logger::ReconfigureLevels(defaults);
    return true;
}();

void checkRoundTrip(const std::string& value)
{
    std::string quoted = value;
    vexo::quoteValue(quoted, true, false);
    std::istringstream in("k: " + quoted + "\n");
    vexo::Properties again;
    again.load(in, true);
    if (again.get("k", "<missing>") != value)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_quiet)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool expand : {true, false}) {
        std::istringstream in(text);
        vexo::Properties props;
        props.load(in, expand);
        std::unique_ptr<vexo::PropertyMap> all = props.getWithPrefix("");
        if (!all)
            continue;
        for (const auto& [key, value] : *all) {
            (void)props.get(key, "");
            (void)props.getRaw(key, "");
            (void)props.hasExactKey(key);
            (void)props.getWithPrefix(key.substr(0, 3).empty() ? key : key.substr(0, 3));
            (void)props.findFirstWithPrefix(key);
            if (expand)
                checkRoundTrip(value);
            std::string marked = props.getRaw(key, "");
            vexo::quoteValue(marked, false, false);
        }
        std::ostringstream out;
        props.dump(out, "fuzz");
    }
    // Restore the default levels a "log" key may have changed.
    vexo::Properties defaults;
    vexo::Logger::ReconfigureLevels(defaults);
    return 0;
}
