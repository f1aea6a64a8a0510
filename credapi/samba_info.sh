#!/bin/sh
# Prints what the agent's Samba probe needs of an installed Samba.
#   samba_info.sh BASE -v   the version report (smbstatus -V)
#   samba_info.sh BASE -b   the build information (smbd -b)
#   samba_info.sh BASE -c   the effective configuration (testparm -s)
# BASE is Samba's installation directory; a program missing under it is
# taken from the system's own directories. The probe runs this script with
# an empty environment, so every program is named by its absolute path.

base=$1

pick() {
    # pick RELATIVE SYSTEM: BASE/RELATIVE when it is executable, else SYSTEM.
    if [ -n "$base" ] && [ -x "$base/$1" ]; then
        echo "$base/$1"
    else
        echo "$2"
    fi
}

case $2 in
    -v) exec "$(pick bin/smbstatus /usr/bin/smbstatus)" -V ;;
    -b) exec "$(pick sbin/smbd /usr/sbin/smbd)" -b ;;
    -c) exec "$(pick bin/testparm /usr/bin/testparm)" -s 2>/dev/null ;;
    *) exit 2 ;;
esac
