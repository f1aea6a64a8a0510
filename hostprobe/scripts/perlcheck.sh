#!/bin/sh
# PERL: a perl of version 5.8 or later, with the modules the tools use.
. ./ch_tools.sh

begin_test PERL "Verify perl is present and is a good version"

perl_path=
old_ifs=$IFS
IFS=:
set -f
for dir in $PATH /bin /usr/bin /usr/local/bin /opt/bin /opt/perl/bin /opt/perl5/bin; do
    [ -n "$dir" ] || continue
    candidate="$dir/perl"
    if [ -f "$candidate" ] && [ -x "$candidate" ] && "$candidate" -e "use 5.008;" >/dev/null 2>&1; then
        perl_path=$candidate
        break
    fi
done
set +f
IFS=$old_ifs

if [ -z "$perl_path" ]; then
    fatal
    comment "Felstrand will not function correctly without Perl version 5.8 or higher."
    end_test
    exit 0
fi
verbose "found Perl: $perl_path"

for module in Text::ParseWords Getopt::Long; do
    if ! "$perl_path" -e "use $module;" >/dev/null 2>&1; then
        fatal
        comment "Felstrand will not function correctly without Perl module $module"
        break
    fi
done
end_test
exit 0
