// Helpers of the configuration's value lists: "file:" list values and the
// list file reader, and the writer of a list in the file syntax. The typed
// getters themselves are members of Properties (runtime/properties.h).
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "runtime/properties.h"

namespace vexo {

// After unescaping, the text is longer than four characters and begins
// "file:" (case-sensitive).
bool isFileValue(const std::string& text);
// The characters after "file:" (nothing trimmed), or "" for other values.
std::string fileValuePath(const std::string& text);
// One element per line; blank lines and lines beginning "#" or "!" are
// skipped; surrounding white space and enclosing quotes are removed. A line
// whose quoted text decodes to a line break is skipped with a WARN: saved,
// it would come back as two elements.
std::shared_ptr<ValueList> readValueFile(std::istream& in);
// The elements with the separator between them; with quote each is first
// written in the file syntax (quoteValue, markers kept).
std::string joinValueList(const ValueList& list, bool quote, bool escapeDollar, char separator);
// Splits a raw list value at blanks and commas; quotes and backslashes keep
// separators inside an element, which is then unescaped and unquoted.
ValueList splitValueList(const std::string& raw);

}  // namespace vexo
