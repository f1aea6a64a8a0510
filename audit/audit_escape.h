// The escape of outside text in audit records: what cefEscape does ('=', '\'
// and '|' get a backslash), and control bytes become "\n", "\r" or "\xHH",
// so that no text can end a record line or add a field. A byte that is not
// part of a well-formed UTF-8 character is escaped as "\xHH" too, so records
// are always valid UTF-8 for the readers of the log.
#pragma once

#include <cstddef>
#include <string>

namespace vexo {

// Escapes src into buf of size bytes. Returns buf, or null for a null src or
// when the whole text does not fit; buf then holds the escapes (and UTF-8
// characters) that fitted whole, NUL-terminated. size >= 1.
// 4 * strlen(src) + 1 bytes always suffice.
char* auditEscape(char* buf, std::size_t size, const char* src);
// The same into a string ("(null)" for a null src).
std::string auditEscape(const char* src);
// Only the control bytes and the bytes outside UTF-8 escaped, for debug
// lines ("(null)" for null).
std::string auditEscapeControls(const char* src);
// The inverse of auditEscape; false for a malformed escape.
bool auditUnescape(const std::string& text, std::string& out);

}  // namespace vexo
