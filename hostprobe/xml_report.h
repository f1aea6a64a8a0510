// The XML report of a run and the report stage that prints deferred
// console results.
#pragma once

#include <iosfwd>
#include <string>

namespace vexo {

// The text with the five XML special characters replaced by entities.
std::string xmlEscape(const std::string& text);
// The text with every byte that cannot stand in a UTF-8 XML 1.0 document
// (control characters other than tab, line feed and carriage return, bytes
// of invalid UTF-8, U+FFFE and U+FFFF) replaced by "?".
std::string xmlSanitize(const std::string& text);
// Writes the whole document: host facts from the run settings and every
// kept test.
void writeXmlReport(std::ostream& out);
// Writes the document into the file (created or truncated) or, for "-", to
// standard output. On failure prints the "Failed to create or write to
// file" message and returns false.
bool writeReportFile(const std::string& path);
// The report stage: the XML document when one was asked for, then the
// deferred console results unless the document went to standard output.
// False when the document could not be written.
bool finishReport();

}  // namespace vexo
