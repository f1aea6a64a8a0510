#include "wire/wire_fail.h"

#include "runtime/error_util.h"

#include <cstdarg>
#include <cstdio>

namespace vexo {

void raiseBadData(const char* file, int line, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw BadDataException(file, line, text, 0);
}

void seekAbsolute(NetBuf& buf, uint64_t position)
{
    if (position > UINT32_MAX || position > buf.capacity())
        throw NetBufException(__FILE__, __LINE__, "NetBuf::setCursor -  attempt to access out of buffer capacity!!", 3);
    buf.setCursor(static_cast<uint32_t>(position));
}

}  // namespace vexo
