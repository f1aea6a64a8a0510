#!/bin/sh
# NSHOSTS: host names must be resolved through DNS.
. ./ch_tools.sh

aix=no
# The system name is the same in every locale; under the C locale uname
# starts without loading the host's locale files.
[ "$(LC_ALL=C uname 2>/dev/null)" = "AIX" ] && aix=yes
if [ "$aix" = "yes" ]; then
    file=/etc/netsvc.conf
else
    file=/etc/nsswitch.conf
fi
begin_test NSHOSTS "Check hosts line in $file "

# Shell built-ins only: this runs in every network test set, and a pipeline
# of small tools costs far more than reading one short file.
split_ifs=" 	
"
if [ "$aix" = "yes" ] && [ -n "${NSORDER:-}" ]; then
    words=$NSORDER
    split_ifs="$split_ifs,"
else
    count=0
    last=
    if [ -r "$file" ]; then
        while IFS= read -r line || [ -n "$line" ]; do
            case "${line#"${line%%[! 	]*}"}" in
            hosts*)
                count=$((count + 1))
                last=$line
                ;;
            esac
        done <"$file" 2>/dev/null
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
    words=$last
    split_ifs="$split_ifs,="
fi

has_dns=no
set -f
old_ifs=$IFS
IFS=$split_ifs
for word in $words; do
    case "$word" in
    dns) has_dns=yes ;;
    bind | bind4) [ "$aix" = "yes" ] && has_dns=yes ;;
    esac
done
IFS=$old_ifs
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
