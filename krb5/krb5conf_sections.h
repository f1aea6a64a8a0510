// Section editors of a krb5.conf rewrite (channel "base.kerberos.krb5conf").
// Each is called with the input positioned after the section header (the
// header already written to out) and returns with `line` holding the next
// section header, or with `eof` set at the end of the input. Lines it adds
// for entries the section lacks are written first, right after the header;
// the section's own lines follow.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "krb5/krb5conf_data.h"

namespace vexo {

// [libdefaults]: sixteen keys settled from the configuration and the record
// (existing lines rewritten behind their own prefix, missing ones written
// first), use_tcp_only dropped, every other line kept.
void updateLibDefaultsSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                              bool& eof);

// [domain_realm]: mapped keys (exact comparison) rewritten, missing ones
// added; with "agentrix.krb5.conf.domain_realm.strict" other lines to the
// default realm dropped.
void updateDomainRealmSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                              bool& eof);
// [realms]: blocks of realmServers rewritten whole (comments kept), blocks
// of extraRealmServers headed by their extra hosts, other blocks copied;
// realmServers realms missing from the file added.
void updateRealmSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                        bool& eof);
// [plugins]: with "krb5.conf.plugins.ccselect.disable" (default true) the
// ccselect block disables the k5identity and realm modules (the block is
// added when missing); with it off only those two lines are removed.
void updatePluginSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                         bool& eof);
// The KDC lines of one host: kdc, master_kdc, kpasswd, kpasswd_server and,
// with "agentrix.krb5.conf.realm.admin_server", admin_server.
void writeRealmServer(std::ostream& out, const std::string& host);
// A kdc, master_kdc, kpasswd, kpasswd_server or admin_server line split into
// its keyword, host (the value up to its first ":") and port (after it).
bool parseRealmServerLine(const std::string& line, std::string& keyword, std::string& host, std::string& port);

// The administrator's custom krb5.conf, one section at a time (`custom`
// holds its lines, trimmed, without blank and comment lines; `header` is
// the section's header as the custom file must write it, e.g. "[realms]").

// [libdefaults], [domain_realm]: custom keys the section lacks appended,
// conflicting and malformed ones skipped with a WARN.
void updateLibDefaultsOrDomainRealmSectionCustom(const Krb5ConfData& data, const std::vector<std::string>& custom,
                                                 std::istream& in, std::ostream& out, std::string& line,
                                                 const std::string& header, bool& eof);
// [realms]: custom keys added to the block whose header line the custom
// file repeats exactly; custom realms the file lacks appended whole.
void updateRealmsSectionCustom(const Krb5ConfData& data, const std::vector<std::string>& custom, std::istream& in,
                               std::ostream& out, std::string& line, const std::string& header, bool& eof);
// Any other known section: its content replaced by the custom file's.
void replaceSectionCustom(const Krb5ConfData& data, const std::vector<std::string>& custom, std::istream& in,
                          std::ostream& out, std::string& line, const std::string& header, bool& eof);

}  // namespace vexo
