#!/bin/sh
# OSCHK: is this a supported Linux distribution? PATCH: patch level.
. ./ch_tools.sh

# Each detector prints the release tag on descriptor 3 and returns 1 when
# its source does not apply. Everything else they print is discarded.

# Prints the value of key $2 in the KEY=value release file $1. The file is
# read as data, never run: anyone who can write it must not get root's
# shell. The last assignment wins; one pair of surrounding quotes is removed
# and, inside double quotes, the backslash before $ ` " \ as the shell
# would. Anything but a regular file (a FIFO, a device) counts as empty.
release_value() {
    [ -f "$1" ] || return 0
    value=
    while read -r line || [ -n "$line" ]; do
        case "$line" in
        "$2"=*) value=${line#"$2"=} ;;
        esac
    done < "$1"
    case "$value" in
    \"*\")
        value=${value#\"}
        value=${value%\"}
        case "$value" in
        *\\*) value=$(printf '%s\n' "$value" | sed 's/\\\([$`"\\]\)/\1/g') ;;
        esac ;;
    \'*\')
        value=${value#\'}
        value=${value%\'} ;;
    esac
    printf '%s' "$value"
}

from_os_release() {
    [ -f /etc/os-release ] || [ -L /etc/os-release ] || return 1
    NAME=$(release_value /etc/os-release NAME)
    VERSION_ID=$(release_value /etc/os-release VERSION_ID)
    major=${VERSION_ID%%.*}
    case "$NAME" in
    "Amazon Linux AMI"*)
        digits=$(printf '%s' "$VERSION_ID" | tr -cd '0-9' | cut -c1-6)
        if [ "${digits:-0}" -lt 201709 ]; then tag=unknown; else tag=amazon; fi ;;
    "Amazon Linux") tag="amazon$VERSION_ID" ;;
    "CentOS"*) tag="centos$VERSION_ID" ;;
    "Container Linux by CoreOS"*) tag="coreos$VERSION_ID" ;;
    "Red Hat Enterprise Linux Atomic Host"*) tag="rhelah$VERSION_ID" ;;
    "Debian"*)
        tag="deb$VERSION_ID"
        case "$tag" in deb7*) echo "no longer supported: $NAME $VERSION_ID"; tag=unknown ;; esac ;;
    "Fedora"*)
        tag="rhfc$VERSION_ID"
        case "$tag" in rhfc2[0-8]*) echo "no longer supported: $NAME $VERSION_ID"; tag=unknown ;; esac ;;
    "Linux Mint LMDE"* | "openSUSE"* | "Scientific Linux"*)
        echo "not supported: $NAME"; tag=unknown ;;
    "Oracle Linux"*) tag="oracle$major" ;;
    "Red Hat Enterprise Linux"*) tag="rhel$major" ;;
    "SLED"*) tag="sused$VERSION_ID" ;;
    "SLES"*) tag="suse$VERSION_ID" ;;
    "Ubuntu"*)
        DISTRIB_ID=
        if [ -f /etc/lsb-release ] || [ -L /etc/lsb-release ]; then
            DISTRIB_ID=$(release_value /etc/lsb-release DISTRIB_ID)
        fi
        kernel=s
        case "$(uname -r)" in
        *pae*) ;;
        *generic*) kernel=d ;;
        esac
        tag="ubuntu$kernel$VERSION_ID"
        if [ "$DISTRIB_ID" = "LinuxMint" ]; then tag=unknown; fi
        case "$tag" in
        ubuntud14.10* | ubuntus14.10* | ubuntud15.* | ubuntus15.* | ubuntud16.10* | ubuntus16.10* | ubuntud17.* | ubuntus17.*)
            echo "no longer supported: $tag"; tag=unknown ;;
        esac ;;
    "XenServer"*) tag="xen$major" ;;
    *) return 1 ;;
    esac
    printf '%s' "$tag" >&3
}

from_vmware() {
    case "$(vmware -v 2>/dev/null)" in
    *"VMware ESX Server"* | *"VMware ESX "*) ;;
    *)
        if ! grep -q "VMware ESX Server" /etc/issue 2>/dev/null && [ ! -e /etc/vmware-release ]; then
            return 1
        fi ;;
    esac
    echo "VMware ESX is not supported"
    printf 'unknown' >&3
}

from_oracle_release() {
    if [ -e /etc/enterprise-release ]; then
        text=$(cat /etc/enterprise-release)
    elif [ -e /etc/redhat-release ] && [ -e /etc/oracle-release ]; then
        text=$(cat /etc/redhat-release)
    else
        return 1
    fi
    echo "$text"
    case "$text" in
    *"Enterprise Linux"*"release 6"*) printf 'oracle6' >&3 ;;
    *) printf 'unknown' >&3 ;;
    esac
}

from_redhat_release() {
    [ -e /etc/redhat-release ] || return 1
    text=$(cat /etc/redhat-release)
    echo "$text"
    d=
    case "$text" in *Client*) d=d ;; esac
    case "$text" in
    "Red Hat Linux release 7.2"* | "Red Hat Linux release 7.3"* | "Red Hat Linux release 8"* | \
    "Red Hat Linux release 9"* | "Red Hat Linux Advanced Server release 2.1AS"* | \
    "Red Hat Enterprise Linux"*"release 2.1"* | "Red Hat Enterprise Linux"*"release 3"* | \
    *"Enterprise Linux"*"release 4"*)
        tag=unknown ;;
    *"Enterprise Linux"*"release 5"*) tag="rhel${d}5" ;;
    *"Enterprise Linux"*"release 6"*) tag="rhel${d}6" ;;
    "CentOS Linux release 6"* | "CentOS release 6"*) tag=centos6 ;;
    "XenServer release 7"*"xenenterprise"*) tag=xen7 ;;
    *) tag=unknown ;;
    esac
    printf '%s' "$tag" >&3
}

from_suse_release() {
    [ -e /etc/SuSE-release ] || return 1
    text=$(cat /etc/SuSE-release)
    echo "$text"
    case "$text" in
    *open*) printf 'unknown' >&3; return 0 ;;
    esac
    version=$(sed -n 's/^VERSION = //p' /etc/SuSE-release | head -n 1)
    while :; do
        case "$version" in
        *.0) version=${version%.0} ;;
        *) break ;;
        esac
    done
    patchlevel=$(sed -n 's/^PATCHLEVEL = //p' /etc/SuSE-release | head -n 1)
    case "$version" in
    11 | 11.*)
        case "$text" in
        *Desktop*) tag=sused11 ;;
        *)
            rpm -q sles-release
            if rpm -q sled-release; then tag=sused11; else tag=suse11; fi ;;
        esac ;;
    *) tag=unknown ;;
    esac
    case "$patchlevel" in 0 | 1) tag=unknown ;; esac
    printf '%s' "$tag" >&3
}

from_lsb_release() {
    [ -e /etc/lsb-release ] || return 1
    DISTRIB_ID=$(release_value /etc/lsb-release DISTRIB_ID)
    DISTRIB_RELEASE=$(release_value /etc/lsb-release DISTRIB_RELEASE)
    tag=unknown
    if [ "$DISTRIB_ID" != "LinuxMint" ]; then
        # Interim releases move forward to the next April or October
        # release; of those only 16.04 is still supported.
        case "$DISTRIB_RELEASE" in
        15.11* | 15.12*) tag=ubuntus16.04 ;;
        esac
    fi
    printf '%s' "$tag" >&3
}

from_other_release() {
    for f in /etc/UnitedLinux-release /etc/debian_version /etc/system-release; do
        if [ -e "$f" ]; then
            echo "$f: not supported"
            printf 'unknown' >&3
            return 0
        fi
    done
    return 1
}

# The first source that applies decides. Each runs in a subshell, so the
# release files' assignments stay inside.
detect_release() {
    (from_os_release) || (from_vmware) || (from_oracle_release) || (from_redhat_release) ||
        (from_suse_release) || (from_lsb_release) || (from_other_release) || printf 'unknown' >&3
}

verbose "Linux sanity checks"
begin_test OSCHK "Verify that this is a supported OS"
uname_text=$(uname -a 2>/dev/null)
osrev=$( { detect_release 3>&1 >/dev/null 2>&1; } )
[ -n "$osrev" ] || osrev=unknown
if [ "$osrev" = "unknown" ]; then
    fatal
    comment "$uname_text is a version of Linux that is not supported"
    comment "by Felstrand."
fi
end_test
verbose "uname says $uname_text"
verbose "osrev=$osrev"

begin_test PATCH "Linux patch check"
if [ -e /etc/redhat-release ]; then
    end_test
fi
exit 0
