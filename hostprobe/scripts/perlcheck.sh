#!/bin/sh
# PERL: a perl of version 5.8 or later, with the modules the tools use.
. ./ch_tools.sh

begin_test PERL "Verify perl is present and is a good version"

# One perl start per candidate tries the version and then the modules in
# order: a perl that passes the version prints "ok", the name of the first
# module that fails (if any), and "end". A perl too old for the version (or
# for the program) exits non-zero without "ok" and the search goes on. An
# answer of another shape (a program that is no real perl, a module that
# ends perl while it loads) is settled by the single checks, one perl start
# each, so the outcome is always theirs.
# The dollar signs are perl's.
# shellcheck disable=SC2016
probe='eval "use 5.008; 1" or exit 1;
print "ok\n";
for my $m (qw(Text::ParseWords Getopt::Long)) {
    unless (eval "use $m; 1") { print "$m\n"; last; }
}
print "end\n";
exit 0;'

modules="Text::ParseWords Getopt::Long"

# The first of $modules that $1 cannot load, one perl start each.
first_missing_module() {
    for module in $modules; do
        if ! "$1" -e "use $module;" >/dev/null 2>&1; then
            printf '%s' "$module"
            return
        fi
    done
}

perl_path=
missing=
old_ifs=$IFS
IFS=:
set -f
for dir in $PATH /bin /usr/bin /usr/local/bin /opt/bin /opt/perl/bin /opt/perl5/bin; do
    [ -n "$dir" ] || continue
    candidate="$dir/perl"
    if [ ! -f "$candidate" ] || [ ! -x "$candidate" ]; then
        continue
    fi
    answer=$("$candidate" -e "$probe" 2>/dev/null)
    status=$?
    case "$answer" in
    "ok
end")
        ;;
    "ok
"*"
end")
        # The one line between "ok" and "end".
        missing=${answer#ok?}
        missing=${missing%?end}
        case " $modules " in
        *" $missing "*) ;;
        *) missing=unknown ;;
        esac
        ;;
    ok*)
        missing=unknown
        ;;
    *)
        if [ "$status" -ne 0 ] || ! "$candidate" -e "use 5.008;" >/dev/null 2>&1; then
            continue
        fi
        missing=unknown
        ;;
    esac
    perl_path=$candidate
    break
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

if [ "$missing" = "unknown" ]; then
    missing=$(first_missing_module "$perl_path")
fi
if [ -n "$missing" ]; then
    fatal
    comment "Felstrand will not function correctly without Perl module $missing"
fi
end_test
exit 0
