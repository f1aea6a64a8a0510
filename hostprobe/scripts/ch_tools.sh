# Shared functions of the check scripts. Each prints one line of the
# protocol that hostprobe reads from a script's standard output.

verbose() { printf 'V%s\n' "$1"; }
fatal() { printf 'F\n'; }
warning() { printf 'W\n'; }
comment() { printf 'C%s\n' "$1"; }
end_test() { printf 'E\n'; }
begin_test() { printf 'B%s %s\n' "$1" "$2"; }
indent() { printf '+\n'; }
undent() { printf -- '-\n'; }
note() { printf 'N\n'; }

# The scripts keep their scratch files under the temporary root that
# hostprobe exports; without it the calling test fails and the script ends.
check_temp_dir() {
    if [ -z "${HOSTPROBE_TMP_DIR:-}" ]; then
        fatal
        comment "Internal Error. HOSTPROBE_TMP_DIR is not set"
        end_test
        exit 0
    fi
}
