// The library configuration of the keys we add: the system file
// "/etc/tolvenor/openldap/ldap.conf", then, the way the library reads its
// own keys, the user's files and the environment. Read once per process, at
// the first call into lx::. Internal to ldapext/.
#pragma once

#include <string>
#include <vector>

typedef struct ldap LDAP;

namespace lx::detail {

inline constexpr const char* LDAP_CONF_FILE = "/etc/tolvenor/openldap/ldap.conf";

// One key of a file or variable, with the key as spelled in our key table
// ("URI", "SASL_SECPROPS", "SASL_MACHINE_CCACHE", "SASL_MACHINE_KEYTAB").
struct ConfSetting {
    std::string key;
    std::string value;
};

// The settings of one file's text, in order: "#" in the first column starts
// a comment, the first word is the key (any case), the rest of the line
// without its surrounding blanks the value; lines without a value and keys
// that are not ours are skipped.
std::vector<ConfSetting> parseLdapConf(const std::string& text);

// Every setting that applies, in the order they take effect (a later one
// wins): nothing when LDAPNOINIT is set; the system file; unless the process
// runs set-user-ID, the user files "$HOME/ldaprc", "$HOME/.ldaprc" and
// "ldaprc", the file $LDAPCONF, "$HOME/$LDAPRC", "$HOME/.$LDAPRC" and
// "$LDAPRC", then the variables "LDAP<KEY>". Missing files are skipped; so
// is a file that is not a regular file or is larger than
// MAX_CONFIG_FILE_SIZE (never a blocking open), a user file that the
// running user does not own or that others may write, and, for root, a
// file of the working directory when that directory is not root's alone.
std::vector<ConfSetting> readLdapConf();

// Applies settings to the process defaults that new handles copy: "URI"
// resolved as by lx::setOption(nullptr, LDAP_OPT_URI, ...), the property
// string parsed, the machine cache and keytab names stored. A setting the
// options refuse is skipped, as the library skips its own.
void applyLdapConf(const std::vector<ConfSetting>& settings);

// The stock library's one-time initialisation, which would open its own
// files blocking and from anyone: it runs with LDAPNOINIT set, and what it
// would have read ("/etc/ldap/ldap.conf", the user files and variables in
// the order of readLdapConf, the user's name as its SASL identity) is handed
// to its option table line by line, from files taken by the rules of
// readLdapConf. Nothing when the caller set LDAPNOINIT. The variable is set
// and removed only while the process runs one thread: the first Thread::start
// runs this before its thread exists, so a later first use finds it done.
// Every first call into the stock library of ours goes through it.
void initStockLibrary();

// initStockLibrary, then readLdapConf and applyLdapConf, the first time only.
void loadLdapConf();

// lx::setOption without loading the configuration (which calls it).
int setOptionDirect(LDAP* ld, int option, const void* value);

}  // namespace lx::detail
