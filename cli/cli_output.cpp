// Relaying a child program's output, and switching the tools to DEBUG.
#include "cli/cli_common.h"
#include "runtime/cmdexec.h"
#include "runtime/mutex.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"

#include <iostream>

namespace vexo {

void output(OutputPump& pump, bool echo)
{
    if (pump.in == nullptr)
        return;
    std::string line;
    while (std::getline(*pump.in, line)) {
        const int level = pump.mode == 3 ? Logger::INFO : Logger::DEBUG;
        std::ostream* printTo = nullptr;
        switch (pump.mode) {
        case 0:
            printTo = echo ? &std::cerr : nullptr;
            break;
        case 1:
            printTo = &std::cout;
            break;
        case 2:
        case 3:
            printTo = &std::cerr;
            break;
        default:
            continue;
        }
        if (pump.logger)
            VEXO_LOG(pump.logger, level, "%s", line.c_str());
        if (printTo != nullptr)
            *printTo << line << '\n';
    }
    pump.in->clear();
}

void enableDebugLogging()
{
    LoggerPtr root = Logger::GetLogger(PN::ROOT_LOGGER_NAME);
    if (root && (root->outputLevel() <= Logger::DEBUG || root->memoryLevel() <= Logger::DEBUG))
        return;
    Properties& props = Props();
    Lock guard(props.mutex());
    props.put(PN::ROOT_LOGGER_NAME, "DEBUG");
    Logger::ReconfigureLevels(props);
}

int worldWritableCheck(const std::string& path) { return WorldWritableCheck(path); }

}  // namespace vexo
