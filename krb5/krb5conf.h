// Reading the product's Kerberos configuration and the krb5.conf line syntax
// that every krb5.conf editing step shares (channel "base.kerberos.krb5conf").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vexo {

// Fills enctypes (capacity n, at least 1) from
// "agentrix.krb5.tkt.encryption.types": at most n-1 types in the list's
// order (duplicates kept, unknown names skipped with a WARN unless
// warnUnknown is false, FIPS-refused ones skipped with DEBUG when fipsFilter),
// then 0. Returns the number stored.
int readKrb5EncListFromConf(int32_t* enctypes, int n, bool fipsFilter, bool warnUnknown = true);

// Whether the file named by "agentrix.krb5.conf.file" ("/etc/krb5.conf" by
// default) exists.
bool krb5ConfExists();

// Answers whether a domain runs below the Windows 2008 domain functional
// level. The agent component, which can ask the directory, registers it;
// without one every domain counts as 2008 or above.
using DomainLevelPreW2K8Query = std::function<bool(const std::string& domain)>;
// Installs query (empty: none) and returns the previous one.
DomainLevelPreW2K8Query setDomainLevelPreW2K8Query(DomainLevelPreW2K8Query query);

// The enctypes to request from targetDomain: the configured list (FIPS
// filter on), without AES when the target or the joined domain is below
// Windows 2008. Returns the count (at least 1). Raises
// FipsNonCompliantException (code 2) or ConfFileException (code 0) when
// nothing is left.
int getKrb5EncList(int32_t* enctypes, int n, const std::string& targetDomain);

// True when every usable configured enctype is AES (also for none).
bool machineSupportAESOnly();
// Whether the Windows 7 operating-system version prefix is used, from
// "agentrix.os.version.use.win7prefix" and machineSupportAESOnly.
bool useWin7OsVersionPrefix();

// Splits "keyword<blanks, tabs or =>value": keyword lower-cased, value the
// rest of the line unchanged, prefix the line up to the value (for
// rewriting the value in place). False when the line has no such form.
bool getKeywordValue(const std::string& line, std::string& keyword, std::string& value, std::string& prefix);
// A line of blanks and tabs only, or one whose first character is "#".
bool isCommentOrBlank(const std::string& line);
bool isEmptyLine(const std::string& line);

// Whether path may be written as the KCM socket: its parent directory is a
// real directory owned by root and writable by nobody else, and the path
// itself is not a directory.
bool isKcmSocketPathValid(const std::string& path);

}  // namespace vexo
