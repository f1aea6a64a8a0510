// The configuration drivers: the host's system configuration brought in
// line with the product and taken back out, by the auto-edit scripts
// (default) or by this library ("autoedit.via.binary" true). Channel
// "util.configfiles".
#pragma once

namespace vexo {

// Raises SystemException "met error when run AutoEdit Perl scripts" (code
// 0) after all steps when a script failed.
void applyConfig();
// 0 when every restore step succeeded, else non-zero.
int restoreConfig();
// Called before a user's PKINIT group list is stored; nothing to refresh
// on this platform.
void platformRefreshHook();

}  // namespace vexo
