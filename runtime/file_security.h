// Whether a file named in configuration may be trusted by a privileged
// process before it runs it. Refusals are results, never exceptions; the
// reason is a DEBUG record on channel "util.file".
#pragma once

#include <sys/types.h>

#include <string>

namespace vexo {

// uid 0-4: root and the first system accounts own system files.
inline bool isSafeSystemAccount(uid_t uid) { return uid < 5; }

// The path the caller shall run: the path itself, or for a followed link
// the link or its real path (the real path whenever the link's directory
// could be changed by somebody else); "" when refused.
// With requireTrustedOwner the file and every directory above it must be
// owned by a safe system account and not writable by group or others.
std::string DoFileSecChk(const std::string& path, bool requireExecutable, bool requireTrustedOwner,
                         bool followSymlink);

// 1 when no directory on the way to the path (links of the last component
// resolved) is writable by others, 0 at the first one that is, -1 when the
// path cannot be resolved (relative paths included) or a directory cannot
// be examined. A directory path is checked down to itself ("dir/.").
// Path::stat's NotFoundException passes through when the resolved path
// disappears meanwhile.
int DoWorldWritableCheck(const std::string& path);

}  // namespace vexo
