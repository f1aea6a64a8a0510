// Taking this system's source, and the reaction after it, out of the
// name-service switch again.
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/nss_edit.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using confedit::configLogger;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Character at i, or NUL past the end.
char at(const std::string& text, size_t i) { return i < text.size() ? text[i] : '\0'; }

// Removes the source (and its reaction) once from head; the blanks around
// it are kept so that a blank stays between its neighbours.
void removeSource(std::string& head)
{
    const std::string token = head.find(" tolvenor ") != std::string::npos ? " tolvenor " : "tolvenor";
    const size_t pos = head.find(token);
    const size_t end = pos + token.size();
    const char before = pos > 0 ? head[pos - 1] : '\0';

    size_t open = std::string::npos;
    size_t next = end;
    while (next < head.size() && isWhiteSpace(head[next])) {
        ++next;
    }
    if (next < head.size() && head[next] == '[') {
        open = next;
    }
    const size_t close = head.find(']', pos);
    bool reaction = open != std::string::npos;
    if (reaction && close != std::string::npos && head.find('[', open + 1) < close) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Reaction is unclosed");
        reaction = false;
    }
    if (reaction && (close == std::string::npos || close < open)) {
        reaction = false;
    }

    if (reaction) {
        const char after = at(head, close + 2);
        head.erase(pos, close - pos + 2);
        if (!isBlankOrTab(before) && !isBlankOrTab(after)) {
            head.insert(pos, " ");
        }
    } else {
        const char after = at(head, end);
        head.erase(pos, token.size());
        if (!isBlankOrTab(before) && !isBlankOrTab(after)) {
            head.insert(pos, " ");
        }
    }
}

}  // namespace

void RestoreNSSLine(std::string& line, bool& changed)
{
    const size_t hash = line.find('#');
    std::string head = line.substr(0, hash);
    const std::string tail = hash == std::string::npos ? std::string() : line.substr(hash);
    if (head.find("tolvenor") == std::string::npos) {
        return;
    }
    removeSource(head);
    if (!tail.empty() && (head.empty() || !isBlankOrTab(head.back()))) {
        head += ' ';
    }
    line = head + tail;
    changed = true;
}

namespace {

int restoreNSSFileOnce(const std::string& file)
{
    std::string tempName;
    std::ofstream out;
    if (!createTempStream(file, tempName, out, false)) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Unable to read file permission for file %s - skipping", file.c_str());
        return -1;
    }
    AutoFileDelete guard(tempName);
    std::istringstream in;
    confedit::FileVersion version;
    confedit::openEditInput(in, file, &version);
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
        if (isCommentLine(line)) {
            if (line.find("#KIV commented") != std::string::npos) {
                continue;
            }
            if (line.compare(0, 5, "#KIV ") == 0) {
                line.erase(0, 5);
            }
        } else if (line.find("tolvenor") != std::string::npos) {
            RestoreNSSLine(line, changed);
        }
        out << line << '\n';
    }
    return confedit::finishRestore(in, out, tempName, guard, file, version, changed);
}

}  // namespace

int restoreNSSFile(const std::string& file)
{
    return confedit::restoreUntilSettled(file, [&] { return restoreNSSFileOnce(file); });
}

}  // namespace vexo
