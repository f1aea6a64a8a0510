// The entry points of the check groups that the driver runs in its fixed
// order. Each group lives in its own unit; the test programs link doubles
// of them instead.
#pragma once

namespace vexo {

// Host information block (always) and the host test set (os).
void hostDiagnostics();
void runOsChecks();

// Network test set (net).
void runNetCheckScript();
// True when at least one DNS server is usable; may raise BadDataException.
bool checkDnsHealth();
// True when the --servername value resolves.
bool checkServerOption();
void checkSshVersion();

// Domain test set (ad); raises BadDataException when no domain controller
// can be found.
void domainDiagnostics();

}  // namespace vexo
