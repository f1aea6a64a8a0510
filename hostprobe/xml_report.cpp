/*
 * Builds a run's XML document from the global settings and kept results, delivers it, and then
 * prints deferred console results. finishReport drives the stage: writeReportFile renders the
 * whole document into a string through writeXmlReport, then sends it to standard output or through
 * writeReport to a file. Text from the run passes through xmlSanitize first, then goes into an
 * escaped attribute or a CDATA comment. The settings pointer is dereferenced unchecked, so it must
 * be set before the stage starts.
 */
#include "hostprobe/xml_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "hostprobe/check_options.h"
#include "hostprobe/console_text.h"
#include "hostprobe/cleanup_plan.h"
#include "hostprobe/fd_util.h"
#include "hostprobe/report_file.h"
#include "hostprobe/test_result.h"

namespace vexo {

namespace {

const char CDATA_END[] = "]]>";
// Ends the section after "]]" and opens a new one for ">", so the text
// reads back unchanged.
const char CDATA_END_SPLIT[] = "]]]]><![CDATA[>";

// Length of the valid UTF-8 sequence at `pos` that XML 1.0 allows, or 0.
std::size_t allowedSequence(const std::string& text, std::size_t pos) {
    // The cast matters where char is signed: 0xE2 would otherwise compare as a negative number and
    // miss the ranges below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
    }
    std::size_t length;
    unsigned long code;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (pos + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
        // 0x20AC, with length 3.
        code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 AF decodes to 0x2F, which belongs in one
    // byte, and ED A0 80 to the surrogate 0xD800.
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    bool nonCharacter = code == 0xFFFE || code == 0xFFFF;
    if (overlong || surrogate || nonCharacter || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

// The value's quotes become entities, so it cannot end the attribute early. The name is written as
// it stands and must be a valid XML name.
void writeAttribute(std::ostream& out, const char* name, const std::string& value) {
    out << ' ' << name << "=\"" << xmlEscape(xmlSanitize(value)) << '"';
}

void writeComment(std::ostream& out, const std::string& comment) {
    std::string text = xmlSanitize(comment);
    out << "<comment><![CDATA[";
    std::size_t start = 0;
    // For "a]]>b" the first section ends up holding "a]]" and the second ">b", which a parser
    // joins back into the original text.
    for (std::size_t found; (found = text.find(CDATA_END, start)) != std::string::npos;) {
        out.write(text.data() + start, static_cast<std::streamsize>(found - start));
        out << CDATA_END_SPLIT;
        // sizeof counts the terminating zero, hence the minus one; this works only while CDATA_END
        // is an array, not a pointer.
        start = found + sizeof CDATA_END - 1;
    }
    out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    out << "]]></comment>\n";
}

// The product's two lines, then the cause: a user told only to check
// permissions cannot tell a refused link from a full disk.
void reportWriteFailure(const std::string& path, const std::string& cause) {
    std::cerr << "Failed to create or write to file: " << consoleName(path)
              << "\nPlease ensure the user has permission to create or write to the file." << std::endl;
    std::cerr << cause << std::endl;
}

std::string failureCause(const std::string& path, int error, const char* refusal = nullptr) {
    // ENXIO is tested first, so its text wins even over a refusal; otherwise a refusal takes
    // precedence over the system's text.
    if (error == ENXIO) {
        return "No process has the FIFO open for reading.";
    }
    return consoleName(path) + ": " + (refusal != nullptr ? refusal : std::strerror(error));
}

// A new report whose write failed goes; a signal meanwhile removes it too.
bool writeReport(const std::string& path, const std::string& document) {
    ReportFile report;
    if (!openReportFile(path, report)) {
        // Saved at once, because the calls that build the message may change errno.
        int error = errno;
        reportWriteFailure(path, failureCause(path, error, report.refusal));
        return false;
    }
    if (report.created) {
        planNewReport(report.directory.get(), report.name, report.file.get());
    }
    bool written = writeFully(report.file.get(), document.data(), document.size());
    // Also saved before the removal below can overwrite it; the value counts only when the write
    // failed.
    int error = errno;
    if (!written) {
        removeCreatedReport(report);
    }
    planReportDone();
    // Some file systems report a failed write only on close, so its result counts too. An earlier
    // write error is kept as the cause.
    if (report.file.close() != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        reportWriteFailure(path, failureCause(path, error));
    }
    return written;
}


}  // namespace

std::string xmlEscape(const std::string& text) {
    // Text without special characters is returned without the character loop.
    if (text.find_first_of("\"<>'&") == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        // The input is read once and entities go only to the output, so their own "&" is not
        // escaped again: "a<b&c" gives "a&lt;b&amp;c".
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string xmlSanitize(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = allowedSequence(text, pos);
        if (length == 0) {
            out += '?';
            // Only one byte is skipped, so a valid character after a broken lead survives: E2 41
            // becomes "?A". The result is as long as the input.
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

void writeXmlReport(std::ostream& out) {
    const CheckOptions& options = *settings;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<hostprobe>\n";
    out << "<host";
    writeAttribute(out, "name", options.hostName);
    writeAttribute(out, "os", options.osName);
    writeAttribute(out, "version", options.osVersion);
    out << ">\n";
    for (const std::string& address : options.hostAddresses) {
        out << "<address";
        writeAttribute(out, "ip", address);
        out << " />\n";
    }
    for (const std::string& name : options.hostNames) {
        out << "<hostname";
        writeAttribute(out, "host", name);
        out << " />\n";
    }
    out << "</host>\n";
    out << "<results>\n";
    for (const Test& test : keptResults) {
        out << "<result";
        writeAttribute(out, "test", test.id);
        writeAttribute(out, "desc", test.description);
        out << " result=\"" << static_cast<int>(test.status) << "\">\n";
        for (const std::string& comment : test.comments) {
            writeComment(out, comment);
        }
        out << "</result>\n";
    }
    out << "</results>\n";
    out << "</hostprobe>\n";
}

bool writeReportFile(const std::string& path) {
    std::ostringstream stream;
    writeXmlReport(stream);
    const std::string document = stream.str();
    if (path == "-") {
        std::cout << document;
        std::cout.flush();
        // The flush comes first so that a failure to deliver buffered text shows in the stream
        // state.
        if (!std::cout) {
            reportWriteFailure(path, "Failed to write to standard output.");
            return false;
        }
        return true;
    }
    return writeReport(path, document);
}

bool finishReport() {
    const CheckOptions& options = *settings;
    // Stays true when no report was asked for.
    bool ok = true;
    if (!options.xmlFile.empty()) {
        ok = writeReportFile(options.xmlFile);
    }
    if (options.xmlFile == "-") {
        return ok;
    }
    // Reached even when the report file failed, so the console results are not lost with it.
    if (options.deferOutput) {
        for (const Test& test : keptResults) {
            test.print(true);
        }
    }
    return ok;
}

}  // namespace vexo
