// The FIPS policy hooks that the cryptographic code asks before it uses an
// algorithm. The system has no FIPS mode: every algorithm stays allowed and
// the notification hooks do nothing.
#pragma once

#include <list>
#include <string>

struct _krb5_context;
typedef struct _krb5_context* krb5_context;

namespace vexo {

bool FipsModeEnabled();
// Told before a non-approved algorithm ("Arc4", "MD4", "NTLM"...) is used.
void FipsCheckAlgorithm(const std::string& algorithm);
bool FipsEncTypeAllowed(int encType);
bool FipsCipherAllowed(const std::string& cipher);
bool FipsMacAllowed(const std::string& mac);
bool FipsChecksumTypeAllowed(int checksumType);
void FipsConfigureContext(krb5_context context, const std::string& principal);
bool FipsAllowed();
std::string FipsEchoName(const std::string& name);
// Whether the operating system is one that has a FIPS mode of its own: its
// name holds "Red Hat Enterprise Linux", "OS X" or "AIX" (case counts).
bool FipsCapablePlatform();
bool isFipsCapableName(const std::string& osName);
// Appends array[0..count) to out; count <= 0 appends nothing.
void appendIntArray(const int* array, int count, std::list<int>& out);

}  // namespace vexo
