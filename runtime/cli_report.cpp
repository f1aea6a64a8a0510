#include "runtime/cli_report.h"

#include <stdarg.h>
#include <stdio.h>

namespace vexo {

void reportLine(const LoggerPtr& logger, const char* format, ...)
{
    char text[Logger::RECORD_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    VEXO_LOG(logger, Logger::DEBUG, "%s", text);
}

}  // namespace vexo
