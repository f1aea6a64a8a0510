#!/bin/sh
# NSHOSTS: host names must be resolved through DNS.
. ./ch_tools.sh

aix=no
[ "$(uname 2>/dev/null)" = "AIX" ] && aix=yes
if [ "$aix" = "yes" ]; then
    file=/etc/netsvc.conf
else
    file=/etc/nsswitch.conf
fi
begin_test NSHOSTS "Check hosts line in $file "

if [ "$aix" = "yes" ] && [ -n "${NSORDER:-}" ]; then
    words=$(printf '%s' "$NSORDER" | tr ',' ' ')
else
    hosts_lines=$(grep '^[ 	]*hosts' "$file" 2>/dev/null)
    count=0
    if [ -n "$hosts_lines" ]; then
        count=$(printf '%s\n' "$hosts_lines" | wc -l)
    fi
    if [ "$count" -gt 1 ]; then
        warning
        comment "Multiple lines for hosts have been detected in $file"
        comment "Only the last one will be inspected"
    fi
    if [ "$aix" = "yes" ] && [ "$count" -eq 0 ]; then
        end_test
        exit 0
    fi
    words=$(printf '%s\n' "$hosts_lines" | tail -n 1 | tr ',=' '  ')
fi

has_dns=no
set -f
for word in $words; do
    case "$word" in
    dns) has_dns=yes ;;
    bind | bind4) [ "$aix" = "yes" ] && has_dns=yes ;;
    esac
done
set +f

if [ "$has_dns" = "no" ]; then
    fatal
    comment "hostprobe needs dns to resolve hosts"
    if [ "$aix" = "yes" ]; then
        comment "Please add bind to the hosts line in $file or global"
        comment "environment variable NSORDER ."
    else
        comment "Please add dns to the hosts line in $file ."
    fi
fi
end_test
exit 0
