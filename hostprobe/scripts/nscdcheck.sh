#!/bin/sh
# NSCD: the name service cache daemon should run.
. ./ch_tools.sh

begin_test NSCD "Check if Name Service Caching Daemon is running"

running=no
# svcadm first: elsewhere that spares starting uname.
if [ -x /usr/sbin/svcadm ] && [ "$(uname -s 2>/dev/null)" = "SunOS" ]; then
    service=system/name-service/cache
    if [ "$(uname -r 2>/dev/null)" = "5.10" ]; then
        service=system/name-service-cache
    fi
    case "$(/usr/bin/svcs "$service" 2>/dev/null)" in
    *online*) running=yes ;;
    esac
elif [ -x /usr/sbin/nscd ]; then
    # shellcheck disable=SC2009
    if ps -e 2>/dev/null | grep nscd | grep -v -e grep -e nscdcheck -e nscdrestart >/dev/null 2>&1; then
        running=yes
    fi
elif [ -x /sbin/init.d/pwgr ]; then
    # shellcheck disable=SC2009
    if ps -e 2>/dev/null | grep pwgrd | grep -v grep >/dev/null 2>&1; then
        running=yes
    fi
fi

if [ "$running" = "no" ]; then
    warning
    comment "Name Service Caching Daemon is not running"
fi
end_test
exit 0
