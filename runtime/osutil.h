// The local host's names in the forms the directory integration needs, the
// users with sessions or processes on the host, and a bounded TCP probe.
// Channel "base.osutil".
#pragma once

#include <netinet/in.h>
#include <sys/types.h>
#include <utmpx.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>

namespace vexo {

// gethostname cut at its first '.', lower-cased; "" when it fails.
std::string shortHostName();
// The resolver's official name for the host, else the local name, both
// lower-cased; looked up at every call; "" when gethostname fails.
std::string fullHostName();
// How fullHostName asks the resolver: true with the official name of a host,
// false when the resolver has none. The network layer, which sits above the runtime, installs
// the process resolver when the program starts; without it the local name
// stands.
using HostNameLookup = bool (*)(const std::string& name, std::string& official);
void setHostNameLookup(HostNameLookup lookup);
// The setting "host", lower-cased (loadSetting's exceptions pass through).
std::string joinedHostName();
// Its first label; "" with an ERROR record when it has no dot.
std::string shortJoinedHostName();
// The setting "prew2k.host" as stored; when missing, derived from the joined
// name (and stored when the real user is root).
std::string prew2kHostName();
// prew2kHostName() + "$", lower-cased.
std::string machineAccountName();

// Names (at most 32 characters) of users whose log-in records name a live
// process.
std::set<std::string> CurrentUsers_UTMP();
// Whether any entry under /proc belongs to uid (the name is not consulted).
bool IsActiveUsername(const std::string& name, uid_t uid);
// The owners of the entries under /proc.
std::set<uint32_t> CurrentUsers();

// 0 reachable, 1 failure, -1 time-out or interrupted wait. The time-out is
// "agentrix.tcp.connect.timeout" (seconds, default 10).
int probeTcpConnect(const struct sockaddr_in& address);

time_t currentTime();

// The user-accounting reader: utmpx when "/var/run/utmp" exists at the first
// call, else the older utmp calls converted to utmpx records. Not
// thread-safe; CurrentUsers_UTMP serialises its walk.
void utmpBegin();
struct utmpx* utmpNext();
void utmpEnd();

}  // namespace vexo
