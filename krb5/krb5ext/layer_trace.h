// Lines this layer adds to a context's trace, shaped as the library's own
// ("[pid] seconds.micros: text"), and the small texts they carry.
#pragma once

#include <string>

#include "krb5/krb5ext/context_state.h"

namespace vexo::krb5ext {

// One line to the record's application trace callback (none: nothing).
void layerTrace(krb5_context context, const ContextRecord& record, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same through the context's record, when it has one.
void contextTrace(krb5_context context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The principal's text, "?" when there is none or it cannot be unparsed.
std::string principalText(krb5_context context, krb5_const_principal principal);
// The library's message for the code.
std::string libraryErrorText(krb5_context context, krb5_error_code code);

}  // namespace vexo::krb5ext
