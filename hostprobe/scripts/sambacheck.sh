#!/bin/sh
# SAMBA: an installed Samba set up for ADS or SERVER security may clash
# with the directory integration.
. ./ch_tools.sh

begin_test SAMBA "Inspecting Samba installation"
PATH="$PATH:/bin:/sbin:/usr/sbin:/usr/bin:/usr/local/bin:/usr/sfw/bin:/usr/ccs/bin:/usr/contrib/bin:/usr/ucb:/usr/aix/bin:/usr/lbin/:/usr/linux/bin:/opt/freeware/bin:/usr/local/samba/bin:/opt/quest/bin:/usr/share/samba/bin:/opt/samba/bin:/usr/samba/bin:/opt/bin:/opt/vorantis/samba/bin"
export PATH

smbstatus_path=$(which smbstatus 2>/dev/null)
case "$smbstatus_path" in
/*) ;;
*)
    # shellcheck disable=SC2016
    verbose 'Samba not found in $PATH.'
    end_test
    exit 0 ;;
esac

version=$("$smbstatus_path" -V 2>/dev/null)
case "$version" in
*Version*) ;;
*) version="Version 2.XX" ;;
esac
verbose "Found Samba version $version."

case "$version" in
*[Kk][Ii][Vv]*)
    end_test
    exit 0 ;;
esac

if testparm -s 2>/dev/null | tr '[:upper:]' '[:lower:]' | grep -Eq 'security[ 	]*=[ 	]*(ads|server)'; then
    sarvelind=/usr/share/tolvenor/sbin/sarvelind
    if [ -x "$sarvelind" ]; then
        sarvelind_text=$("$sarvelind" -v 2>/dev/null)
        level=$(printf '%s' "$sarvelind_text" | head -n 1 | cut -d ' ' -f 5 | tr -cd '0-9')
        if [ -n "$level" ] && [ "$level" -ge 530000 ] 2>/dev/null; then
            verbose "Found $sarvelind_text"
            end_test
            exit 0
        fi
    fi
    warning
    comment "The installed version of Samba is configured for ADS or SERVER "
    comment "security mode and may be incompatible with Felstrand. "
    comment "We suggest you install Vorantis's Sarvelin v.5.3.0 which is optimized for "
    comment "interoperability with both Felstrand and Active Directory."
fi
end_test
exit 0
