// How the lines of a PAM file of the directory layout make up its stacks,
// as far as an edit must know to keep every existing jump where it lands
// (not for use outside hostconfig/). A jump "[value=N ...]" skips the next N
// module lines of its own type; "@include", "include" and "substack" lines
// stand for a whole stack whose length is not counted here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vexo::confedit {

// One numeric action of a bracketed control: where its digits stand.
struct PamJump {
    size_t offset = 0;
    size_t length = 0;
    long value = 0;
};

// A module line of `type` ("-auth" counts as "auth"); include lines are not
// module lines.
bool isPamModuleLine(const std::string& line, const std::string& type);
// "@include", or a line of `type` whose control is "include" or "substack".
bool isPamIncludeLine(const std::string& line, const std::string& type);
// The numeric actions of the line's bracketed control, in line order.
std::vector<PamJump> pamJumps(const std::string& line);
// An auth module line after which nobody who reaches it can pass: pam_deny
// that fails the stack, or a bracketed control whose every action is "bad"
// or "die" (with a default).
bool endsAuthStack(const std::string& line);

// The line with the digits of `jump` replaced by `value` (leading zeros of
// the old digits kept).
std::string withJumpValue(const std::string& line, const PamJump& jump, long value);

// The index of the fallback marker of a file that pam-auth-update manages
// (its Primary block marker and, after it, the fallback marker), else none.
std::optional<size_t> primaryBlockEnd(const std::vector<std::string>& lines);
// The module lines of `type` right after the fallback marker at `end` (the
// fallback itself; one line as pam-auth-update writes it).
size_t fallbackLength(const std::vector<std::string>& lines, size_t end, const std::string& type);

// Module lines of `type` in [from, to); none when an include line stands
// there (its length is unknown).
std::optional<size_t> countModuleLines(const std::vector<std::string>& lines, size_t from, size_t to,
                                       const std::string& type);

// For `count` lines of `type` inserted before lines[at]: raises every jump
// of a line above that would otherwise land on or before an inserted line,
// so it lands where it did. The indices of the lines raised, or none (and
// nothing changed) when such a jump's way to `at` passes an include line.
std::optional<std::vector<size_t>> countInsertedLines(std::vector<std::string>& lines, size_t at, size_t count,
                                                      const std::string& type);

// The reverse for lines about to be dropped (`dropped[i]`): lowers each jump
// of lines[at] by the dropped module lines of its type that it skips.
void uncountDroppedLines(std::vector<std::string>& lines, size_t at, const std::vector<bool>& dropped);

}  // namespace vexo::confedit
