#!/bin/sh
# Restarts nscd after its configuration changed, or empties its caches after
# the directory's answers changed:
#   nscdrestart.sh restart   a running nscd is restarted through the host's
#                            service manager: systemd where it runs, else
#                            the init script; a stopped nscd stays stopped
#   nscdrestart.sh flush     every cache of a running nscd is invalidated
#                            ("nscd -i" for each database)
# A host without nscd, or where it does not run, has nothing to do. Exit 0
# on success, else 1 with one line on standard error.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

NSCD=/usr/sbin/nscd
INIT_SCRIPT=/etc/init.d/nscd
DATABASES="passwd group hosts services netgroup"

fail() {
    echo "nscdrestart.sh: $*" >&2
    exit 1
}

nscd_runs() {
    "$NSCD" -g >/dev/null 2>&1
}

restart() {
    if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
        systemctl try-restart nscd.service >/dev/null 2>&1 || fail "systemctl try-restart nscd.service failed"
    elif [ -x "$INIT_SCRIPT" ]; then
        "$INIT_SCRIPT" status >/dev/null 2>&1 || return 0
        "$INIT_SCRIPT" restart >/dev/null 2>&1 || fail "$INIT_SCRIPT restart failed"
    elif nscd_runs; then
        fail "nscd runs, but neither systemd nor $INIT_SCRIPT can restart it"
    fi
}

flush() {
    nscd_runs || return 0
    for database in $DATABASES; do
        "$NSCD" -i "$database" >/dev/null 2>&1 || fail "nscd -i $database failed"
    done
}

case "$#:${1-}" in
    1:restart | 1:flush) ;;
    *) fail "usage: nscdrestart.sh restart|flush" ;;
esac
[ -x "$NSCD" ] || exit 0
"$1"
exit 0
