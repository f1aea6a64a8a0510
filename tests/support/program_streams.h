// The parent's side of a program's standard streams: its input written
// while what it writes is collected, so that neither side waits on a full
// pipe, and a program that ends (or closes its input) before it has taken
// all of its input costs the caller nothing: the rest is dropped (the
// write's EPIPE is an answer) and no SIGPIPE reaches this process. The
// program's exit status then tells the caller what happened.
//
//   UniqueFd in(...), out(...), err(...);   // the parent's pipe ends
//   std::string outText, errText;
//   if (!exchangeWithProgram(std::move(in), input, {{out.get(), &outText}, {err.get(), &errText}}, 60s))
//       kill(pid, SIGKILL);  // silent for a minute
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/unique_fd.h"

namespace vexo::test {

// One stream the program writes: the parent's read end and where its bytes go.
struct ProgramOutput {
    int fd;
    std::string* text;
};

// Writes `input` to `in` (closed once all is written or the program stopped
// taking it) and reads every output to its end; the caller closes the
// output descriptors. False when `silence` passed with nothing read or
// written (the program is stuck; the caller ends it); no limit without one.
bool exchangeWithProgram(UniqueFd in, std::string_view input, const std::vector<ProgramOutput>& outputs,
                         std::optional<std::chrono::milliseconds> silence = std::nullopt);

// Writes all of `bytes` to `fd` (a pipe or socket to another process);
// false, with errno set, when that process is gone or stopped reading
// (EPIPE), without a SIGPIPE for this process.
bool writeToPeer(int fd, std::string_view bytes);

}  // namespace vexo::test
