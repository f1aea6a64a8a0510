// The mapping tables and the process-wide mappers over them. Everything
// here is constant-initialised: no code runs for it before main.
#include "smb/client/errmap.h"

namespace vexo {

namespace {

// NT status and RPC codes of a server (the texts' spellings are the
// product's own).
constexpr ErrMapRow kServerTable[] = {
    {0x00000102, 110, "The CIFS server timed out processing our request."},
    {0x000008CA, 104, "The CIFS server has an internal broken connection"},
    {0x000006A4, 92, "The CIFS server does not support the remote communcations service."},
    {0x000006A8, 121, "We are out of sync with the CIFS remote procedure service."},
    {0x000006B6, 113, "Cannot connect to CIFS remote procedure service."},
    {0x000006C2, 95, "The CIFS remote proecdure service does not support our data transfer method."},
    {0x000006C4, 95, "The CIFS remote procedure service does not support our implementation."},
    {0x000006DC, 95, "The CIFS remote procedure service does not support our version."},
    {0x000006F7, 22, "The CIFS remote procedure service is incompatible with our client."},
    {static_cast<int32_t>(0x8001FFFF), 22, "We received an out-of-order packet from the CIFS remote procedure service."},
    {static_cast<int32_t>(0x80010111), 22, "We do not support the remote server's authentication methods."},
    {static_cast<int32_t>(0xC0000002), 95, "The CIFS server does not support your request."},
    {static_cast<int32_t>(0xC0000022), 13, "Access to CIFS server object has been denied."},
    {static_cast<int32_t>(0xC0000023), 105, "The supplied response buffer is too small."},
    {static_cast<int32_t>(0xC0000034), 2, "Cannot find the specified file."},
    {static_cast<int32_t>(0xC000003A), 2, "Cannot find the specified directory."},
    {static_cast<int32_t>(0xC0000044), 13, "You exceeded your join quota. Contact your administrator."},
    {static_cast<int32_t>(0xC0000063), 76, "The computer object name is already in use."},
    {static_cast<int32_t>(0xC00000CC), 2, "The share name cannot be found. Check spelling and access rights."},
};

constexpr ErrMapRow kClientTable[] = {
    {1, 5, "Packet received for a process we cannot find."},
    {2, 5, "SMB Signature is missing."},
    {3, 5, "Network packet length field does not match actual received length."},
    {4, 5, "Server did not supply the necessary security information."},
    {5, 5, "Received packet is malformed."},
    {6, 5, "Did not receive information int the form we were expecting."},
    {7, 110, "Timed out waiting for a response from CIFS server."},
    {8, 101, "Could not obtain a local network communcation structure."},
    {9, 103, "We lost our connection to the server"},
    {10, 22, "A required paraemter is missing"},
};

// The state machine's and the socket layer's codes.
constexpr ErrMapRow kNetifTable[] = {
    {1000, 106, "The network connection is already opened."},
    {1001, 107, "The network connection is closed."},
    {1002, 96, "This product only supports Internet Protocol version 4."},
    {1004, 101, "The network is not working. Try stopping and restarting this product."},
    {1005, 107, "The network connection is closed and is waiting before retrying to connect."},
    {1006, 113, "Cannot find the host's address. Recheck spelling and try pinging it."},
};

// Kerberos library codes: KDC_ERR_CLIENT_REVOKED, KRB5_REALM_UNKNOWN,
// KDC_ERR_ETYPE_NOSUPP, KRB_AP_ERR_SKEW, KRB_AP_ERR_TKT_NYV, KDC_ERR_KEY_EXP.
constexpr ErrMapRow kKerbTable[] = {
    {static_cast<int32_t>(0x96C73A12), 13, "User account has been disabled"},
    {static_cast<int32_t>(0x96C73A9A), 13,
     "Cannot find the server's Kerberos realm. Check spelling and your DNS configuration."},
    {static_cast<int32_t>(0x96C73A0E), 13, "Invalid user or password."},
    {static_cast<int32_t>(0x96C73A25), 13, "Kerberos clock skew is too great. Check your computers' time settings."},
    {static_cast<int32_t>(0x96C73A21), 13, "Kerberos time is unsychronized. Check your computers' time settings."},
    {static_cast<int32_t>(0x96C73A17), 13, "Kerberos: Your password has expired. Change your password now."},
};

template <typename T, std::size_t N>
constexpr std::size_t rowsOf(const T (&)[N])
{
    return N;
}

}  // namespace

constinit const ClibErrMapper clibErrMapper;
constinit const KerbErrMapper kerbErrMapper(kKerbTable, rowsOf(kKerbTable));
constinit const NetifErrMapper netifErrMapper(kNetifTable, rowsOf(kNetifTable));
constinit const SmbClientErrMapper smbClientErrMapper(kClientTable, rowsOf(kClientTable));
constinit const SmbServerErrMapper smbServerErrMapper(kServerTable, rowsOf(kServerTable));

}  // namespace vexo
