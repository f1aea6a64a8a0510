// Built-in editing of the host configuration: the switch, nscd, AppArmor
// and PAM files edited by this library itself, the PAM layout recognised
// from the files present. Channel "util.configfiles".
#pragma once

namespace vexo {

inline constexpr char KRB5_CONF[] = "/etc/krb5.conf";

// Raises NotFoundException when "/etc/pam.d/" cannot be read in the
// per-file layout, and SystemException at its end, as the scripts fail,
// when the switch or a PAM file could not be edited (not written, or it
// kept changing while it was edited) or the PAM editor left files alone
// (the editors' records say why); the editors' exceptions pass through.
void applyConfig2();
// 0 when every restore succeeded, else the last failing value.
int restoreConfig2();
// Puts "/etc/krb5.conf.pre_kiv" back; without it the live file stays (it
// may be the administrator's own). restoreBackupFile's value.
int restoreSavedKrb5Conf();

}  // namespace vexo
