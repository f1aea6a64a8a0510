#include "msrpc/rpcerror.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/error_util.h"

namespace vexo {

namespace {
constexpr std::size_t kMaxMessage = 511;
}

std::string rpcErrorText(uint32_t code, const std::string& text)
{
    std::string message = text + ": " + errorCodeText(code);
    if (message.size() > kMaxMessage)
        message.resize(kMaxMessage);
    return message;
}

void raiseRpc(const char* file, int line, uint32_t code, const char* format, ...)
{
    char text[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    throw RPCException(file, line, rpcErrorText(code, text), static_cast<int>(code));
}

}  // namespace vexo
