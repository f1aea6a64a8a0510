#include "hostconfig/pam_stack.h"

#include <algorithm>
#include <cctype>

namespace vexo::confedit {

namespace {

const char kPrimaryMarker[] = "# here are the per-package modules (the \"Primary\" block)";
const char kFallbackMarker[] = "# here's the fallback if no module succeeds";

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

size_t skipBlanks(const std::string& line, size_t at)
{
    while (at < line.size() && isBlank(line[at])) {
        ++at;
    }
    return at;
}

size_t tokenEnd(const std::string& line, size_t at)
{
    while (at < line.size() && !isBlank(line[at])) {
        ++at;
    }
    return at;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The fields of a line of the directory layout that decide its place in a
// stack.
struct PamFields {
    bool valid = false;      // a line of the stack (not a comment or blank)
    std::string type;        // lower case, without the leading "-"; "@include"
    std::string control;     // lower case; without the brackets when bracketed
    bool bracketed = false;
    size_t controlBegin = 0;  // of the text inside the brackets
    std::string module;
};

PamFields parseFields(const std::string& line)
{
    PamFields f;
    size_t at = skipBlanks(line, 0);
    if (at >= line.size() || line[at] == '#') {
        return f;
    }
    size_t end = tokenEnd(line, at);
    std::string type = lowered(line.substr(at, end - at));
    f.valid = true;
    if (type == "@include") {
        f.type = type;
        return f;
    }
    if (!type.empty() && type[0] == '-') {
        type.erase(0, 1);
    }
    f.type = type;
    at = skipBlanks(line, end);
    if (at < line.size() && line[at] == '[') {
        const size_t close = line.find(']', at);
        end = close == std::string::npos ? line.size() : close + 1;
        f.bracketed = true;
        f.controlBegin = at + 1;
        f.control = lowered(line.substr(at + 1, (close == std::string::npos ? line.size() : close) - at - 1));
    } else {
        end = tokenEnd(line, at);
        f.control = lowered(line.substr(at, end - at));
    }
    at = skipBlanks(line, end);
    f.module = line.substr(at, tokenEnd(line, at) - at);
    return f;
}

bool isIncludeControl(const PamFields& f)
{
    return !f.bracketed && (f.control == "include" || f.control == "substack");
}

bool isModule(const PamFields& f) { return f.valid && f.type != "@include" && !isIncludeControl(f) && !f.module.empty(); }

bool isIncludeFor(const PamFields& f, const std::string& type)
{
    return f.valid && (f.type == "@include" || (f.type == type && isIncludeControl(f)));
}

// The actions of a bracketed control, by return value.
std::vector<std::pair<std::string, std::string>> actions(const PamFields& f)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = skipBlanks(f.control, 0);
    while (at < f.control.size()) {
        const size_t end = tokenEnd(f.control, at);
        const std::string token = f.control.substr(at, end - at);
        const size_t eq = token.find('=');
        if (eq != std::string::npos) {
            out.emplace_back(token.substr(0, eq), token.substr(eq + 1));
        }
        at = skipBlanks(f.control, end);
    }
    return out;
}

bool fails(const std::string& action) { return action == "bad" || action == "die"; }

}  // namespace

bool isPamModuleLine(const std::string& line, const std::string& type)
{
    const PamFields f = parseFields(line);
    return isModule(f) && f.type == type;
}

bool isPamIncludeLine(const std::string& line, const std::string& type) { return isIncludeFor(parseFields(line), type); }

std::vector<PamJump> pamJumps(const std::string& line)
{
    std::vector<PamJump> jumps;
    const PamFields f = parseFields(line);
    if (!isModule(f) || !f.bracketed) {
        return jumps;
    }
    const size_t close = line.find(']', f.controlBegin);
    const size_t limit = close == std::string::npos ? line.size() : close;
    size_t at = skipBlanks(line, f.controlBegin);
    while (at < limit) {
        const size_t end = std::min(tokenEnd(line, at), limit);
        const size_t eq = line.find('=', at);
        if (eq != std::string::npos && eq + 1 < end) {
            const std::string digits = line.substr(eq + 1, end - eq - 1);
            if (digits.size() <= 9 && std::all_of(digits.begin(), digits.end(),
                                                  [](unsigned char c) { return std::isdigit(c) != 0; })) {
                jumps.push_back({eq + 1, digits.size(), std::stol(digits)});
            }
        }
        at = skipBlanks(line, end);
    }
    return jumps;
}

bool endsAuthStack(const std::string& line)
{
    const PamFields f = parseFields(line);
    if (!isModule(f) || f.type != "auth") {
        return false;
    }
    const std::string base = f.module.substr(f.module.rfind('/') + 1);
    const bool deny = base == "pam_deny.so" || base == "pam_deny";
    if (!f.bracketed) {
        return deny && (f.control == "required" || f.control == "requisite");
    }
    const auto list = actions(f);
    auto actionOf = [&](const std::string& value) -> std::string {
        for (const auto& [name, action] : list) {
            if (name == value) {
                return action;
            }
        }
        return std::string();
    };
    if (deny) {
        // pam_deny answers every auth call with "auth_err".
        std::string action = actionOf("auth_err");
        if (action.empty()) {
            action = actionOf("default");
        }
        return action.empty() || fails(action);
    }
    return !actionOf("default").empty() &&
           std::all_of(list.begin(), list.end(), [](const auto& entry) { return fails(entry.second); });
}

std::string withJumpValue(const std::string& line, const PamJump& jump, long value)
{
    const std::string digits = line.substr(jump.offset, jump.length);
    const size_t zeros = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    std::string out = line;
    out.replace(jump.offset, jump.length, digits.substr(0, zeros) + std::to_string(value));
    return out;
}

std::optional<size_t> primaryBlockEnd(const std::vector<std::string>& lines)
{
    bool primary = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(kPrimaryMarker, 0) == 0) {
            primary = true;
        } else if (primary && lines[i].rfind(kFallbackMarker, 0) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

size_t fallbackLength(const std::vector<std::string>& lines, size_t end, const std::string& type)
{
    size_t count = 0;
    for (size_t i = end + 1; i < lines.size() && isPamModuleLine(lines[i], type); ++i) {
        ++count;
    }
    return count;
}

std::optional<size_t> countModuleLines(const std::vector<std::string>& lines, size_t from, size_t to,
                                       const std::string& type)
{
    size_t count = 0;
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        const PamFields f = parseFields(lines[i]);
        if (isIncludeFor(f, type)) {
            return std::nullopt;
        }
        if (isModule(f) && f.type == type) {
            ++count;
        }
    }
    return count;
}

std::optional<std::vector<size_t>> countInsertedLines(std::vector<std::string>& lines, size_t at, size_t count,
                                                      const std::string& type)
{
    std::vector<std::string> raised = lines;
    std::vector<size_t> indices;
    for (size_t i = 0; i < at && i < lines.size(); ++i) {
        if (!isPamModuleLine(lines[i], type)) {
            continue;
        }
        const std::vector<PamJump> jumps = pamJumps(lines[i]);
        bool changed = false;
        // Right to left, so the offsets of the jumps still to do hold.
        for (auto jump = jumps.rbegin(); jump != jumps.rend(); ++jump) {
            size_t skipped = 0;
            bool unknown = false;
            for (size_t j = i + 1; j < at && skipped <= static_cast<size_t>(jump->value); ++j) {
                const PamFields f = parseFields(lines[j]);
                if (isIncludeFor(f, type)) {
                    unknown = true;
                    break;
                }
                if (isModule(f) && f.type == type) {
                    ++skipped;
                }
            }
            if (skipped > static_cast<size_t>(jump->value)) {
                continue;  // lands above the inserted lines
            }
            if (unknown) {
                return std::nullopt;
            }
            raised[i] = withJumpValue(raised[i], *jump, jump->value + static_cast<long>(count));
            changed = true;
        }
        if (changed) {
            indices.push_back(i);
        }
    }
    lines = std::move(raised);
    return indices;
}

void uncountDroppedLines(std::vector<std::string>& lines, size_t at, const std::vector<bool>& dropped)
{
    const PamFields own = parseFields(lines[at]);
    if (!isModule(own)) {
        return;
    }
    const std::vector<PamJump> jumps = pamJumps(lines[at]);
    for (auto jump = jumps.rbegin(); jump != jumps.rend(); ++jump) {
        long skipped = 0;
        long droppedSkipped = 0;
        for (size_t j = at + 1; j < lines.size() && skipped < jump->value; ++j) {
            const PamFields f = parseFields(lines[j]);
            if (isIncludeFor(f, own.type)) {
                break;
            }
            if (isModule(f) && f.type == own.type) {
                ++skipped;
                if (j < dropped.size() && dropped[j]) {
                    ++droppedSkipped;
                }
            }
        }
        if (droppedSkipped > 0) {
            lines[at] = withJumpValue(lines[at], *jump, jump->value - droppedSkipped);
        }
    }
}

}  // namespace vexo::confedit
