// The RPC layer's failures: an RPCException whose text is the operation's
// text, ": " and the text of the code (errorCodeText), cut to 511
// characters.
#pragma once

#include <cstdint>
#include <string>

namespace vexo {

// "text: <errorCodeText(code)>", at most 511 characters.
std::string rpcErrorText(uint32_t code, const std::string& text);

// Raises RPCException with the code and the formatted operation text.
[[noreturn]] void raiseRpc(const char* file, int line, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace vexo
