#!/bin/sh
# SSH: the local OpenSSH daemon must support PAM and be configured for it,
# so that directory users can log in.
. ./ch_tools.sh

begin_test SSH "SSHD version and configuration"
check_temp_dir

# Digits only, without leading zeros (shell arithmetic reads 08 as octal),
# at most nine of them so the arithmetic cannot overflow.
as_number() {
    n=$(printf '%s' "$1" | tr -cd '0-9' | sed 's/^0*//' | cut -c1-9)
    printf '%s' "${n:-0}"
}

# $1 with every occurrence of the literal text $2 deleted.
delete_all() {
    rest_text=$1
    kept_text=
    if [ -n "$2" ]; then
        while :; do
            case "$rest_text" in
            *"$2"*)
                kept_text="$kept_text${rest_text%%"$2"*}"
                rest_text=${rest_text#*"$2"} ;;
            *) break ;;
            esac
        done
    fi
    printf '%s' "$kept_text$rest_text"
}

# The version number of an OpenSSH version text: OpenSSH_7.4p1 -> 7040001.
ssh_version_number() {
    v=${1##*_}
    v=${v%%[ ,-]*}
    [ -n "$v" ] || v=0.0
    case "$v" in
    *p*) patch=${v##*p} ;;
    *) patch=0 ;;
    esac
    numeric=${v%%p*}
    major=${numeric%%.*}
    rest=$numeric
    if [ -n "$major" ]; then
        rest=$(delete_all "$numeric" "$major.")
    fi
    minor=${rest%%.*}
    rest=$(delete_all "$rest" "$minor")
    rest=$(delete_all "$rest" ".")
    echo $((( ($(as_number "$major") * 100 + $(as_number "$minor")) * 100 + $(as_number "$rest")) * 100 + $(as_number "$patch")))
}

PATH="/usr/share/tolvenor/sbin:/sbin:/usr/sbin:/usr/local/sbin:$PATH"
export PATH

sshd_path=$(which sshd 2>/dev/null)
case "$sshd_path" in
/*) ;;
*)
    warning
    comment "OpenSSH was detected to be installed, but sshd was not"
    # shellcheck disable=SC2016
    comment 'found in $PATH. You should set $PATH to include the'
    comment "location where sshd is installed."
    end_test
    exit 0 ;;
esac

verbose "inspecting OS type"
# MACHTYPE is set by bash only; a bash that runs this script reports it.
# shellcheck disable=SC3028
case "${MACHTYPE:-}" in
*-apple-*)
    note
    # shellcheck disable=SC3028
    comment "Currently running on $MACHTYPE"
    end_test
    exit 0 ;;
esac

verbose "inspecting ssh configuration"
ssh_text=$("$sshd_path" -v 2>&1 | grep -i openssh | head -n 1)
indent
verbose "sshd -v says $ssh_text"
case "$ssh_text" in
*Vorantis*)
    end_test
    exit 0 ;;
esac
note
comment "You are running $ssh_text."

config=
for candidate in /etc/sshd_config /etc/ssh/sshd_config /usr/local/etc/sshd_config /opt/ssh/etc/sshd_config; do
    if [ -f "$candidate" ]; then
        config=$candidate
        break
    fi
done
if [ -z "$config" ]; then
    warning
    comment "Cannot locate the sshd_config file."
    end_test
    exit 0
fi
if [ ! -r "$config" ]; then
    warning
    if [ "$(id -u)" != "0" ]; then
        comment "Cannot read $config, you should run hostprobe as root."
    else
        comment "Cannot read $config."
    fi
    end_test
    exit 0
fi

case "$(uname -a 2>/dev/null)" in
AIX*)
    end_test
    exit 0 ;;
esac

version_text=$(printf '%s\n' "$ssh_text" | grep -o 'OpenSSH.[0-9.p]*' | head -n 1)
version=$(ssh_version_number "$version_text")

# The trial configuration lives in this run's private work directory
# (the current directory), never under a guessable shared name.
trial="$PWD/sshd.conf"
rm -f "$trial"
{
    echo "ChallengeResponseAuthentication yes"
    if [ "$version" -gt "$(ssh_version_number 'OpenSSH_3.6.1p2,')" ]; then
        echo "UsePAM yes"
    else
        echo "PAMAuthenticationViaKbdInt yes"
    fi
} >"$trial"
"$sshd_path" -t -f "$trial" >/dev/null 2>&1
trial_status=$?
rm -f "$trial"
if [ "$trial_status" -ne 0 ]; then
    warning
    comment ""
    comment "Your OpenSSH was not built with PAM support. In order"
    comment "for Active Directory users to be able to log in, you"
    comment "should use an OpenSSH that supports PAM."
    end_test
    exit 0
fi

score=$(awk '
    { line = tolower($0) }
    line ~ /^usepam[ \t]*y/ { pam = 1 }
    line ~ /^usepam[ \t]*n/ { pam = -10 }
    line ~ /^challengeresponseauthentication[ \t]*y/ { challenge = 0 }
    line ~ /^challengeresponseauthentication[ \t]*n/ { challenge = -10 }
    END { print pam + challenge }' "$config" 2>/dev/null)
score=${score:-0}

if [ "$score" -ne 1 ]; then
    threshold=$(ssh_version_number 'OpenSSH_3.7.1p1,')
    if { [ "$version" -le "$threshold" ] && [ "$score" -lt 0 ]; } || [ "$version" -gt "$threshold" ]; then
        warning
        comment ""
        comment "This version of OpenSSH does not seem to be configured for PAM,"
        comment "ChallengeResponse and Kerberos/GSSAPI support."
        comment "To get Active Directory users to successfully login,"
        comment "you need to configure your OpenSSH with the following options:"
        comment "(display the ones we identified were not set)"
        comment "ChallengeResponseAuthentication yes"
        comment "UsePAM Yes"
        comment ""
        comment "Vorantis provides a version of OpenSSH that's configured properly"
        comment "to allow AD users to login and provides Kerberos GSSAPI support."
    fi
fi
end_test
exit 0
