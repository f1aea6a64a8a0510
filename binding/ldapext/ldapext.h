// What the system needs of OpenLDAP beyond its published interface, as a
// layer over the distribution's unpatched library: connectionless handles
// (LDAP over UDP through our own datagram I/O provider) and the handle
// options the bindings add. Nothing here defines a global ldap_*, ber_* or
// sasl_* symbol.
#pragma once

#include <cstddef>
#include <string>

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;
typedef struct ldapcontrol LDAPControl;
struct berval;
struct timeval;

namespace lx {

// Added handle options.
inline constexpr int OPT_USE_UDP = 0x1001;         // int; connectionless flag, set only on initCldap handles
inline constexpr int OPT_DEFAULT_PORT = 0x1003;    // int, read only; port the handle was made for
inline constexpr int OPT_SASL_SSF_LEVEL = 0x6113;  // int 0-3; security layer the SASL bind negotiates
// Kept in the handle's record as well as handed to the library (ber_len_t).
inline constexpr int OPT_SASL_MAXBUF = 0x6109;
// Options of our SASL client, kept in the handle's record (null handle: the
// process defaults that new handles copy).
inline constexpr int OPT_SASL_KRB5_ERROR = 0x1004;          // int, read only
inline constexpr int OPT_SASL_SECPROPS = 0x6106;            // const char* property string; not readable
inline constexpr int OPT_SASL_USE_MACHINE_CREDS = 0x6110;   // non-null value sets, null clears; int on reading
inline constexpr int OPT_SASL_MACHINE_CCACHE = 0x6111;      // const char*; read back as a copy (ldap_memfree)
inline constexpr int OPT_SASL_MACHINE_KEYTAB = 0x6112;      // const char*; read back as a copy (ldap_memfree)
inline constexpr int OPT_SASL_GIC_CALLBACK = 0x6114;        // pointer, stored unchanged
inline constexpr int OPT_SASL_GIC_CALLBACK_DATA = 0x6115;   // pointer
inline constexpr int OPT_SASL_DC_LOCATOR = 0x6116;          // pointer; 0x610f is the same option
inline constexpr int OPT_SASL_DC_LOCATOR_ALIAS = 0x610f;
inline constexpr int OPT_SASL_TGS_ENCTYPES = 0x6117;        // const int32_t* ended by 0, copied
inline constexpr int OPT_SASL_GIC_DATA_COPY = 0x6118;       // pointer
inline constexpr int OPT_SASL_GIC_DATA_FREE = 0x6119;       // pointer

// Largest datagram a connectionless reply may use.
inline constexpr std::size_t MAX_DATAGRAM = 64 * 1024;

// A TCP handle for host (a name or address, optionally ":port"; several
// separated by blanks) the way the library's old ldap_init made one: port 0
// means 389. The port given is the handle's default port (option 0x1003); a
// ":port" in host only chooses where to connect. Nothing is sent yet: the
// library connects on the first request. Null when the library makes none.
LDAP* init(const std::string& host, int port);

// A handle for an LDAP URL (list): each URL resolved through the joined
// domain's settings and SRV records, "gc" URLs as "ldap" on 3268 (the
// handle's default port then answers 3268), a "cldap" URL as initCldap to
// its first server. Null when resolution or the library fails.
LDAP* initialize(const std::string& url);

// A connectionless handle to host:port: the host's first IPv4 address from
// the process resolver, an IPv4 UDP socket connected to it (the kernel then
// drops datagrams from any other address or port), our datagram provider on
// the handle. Null when there is no IPv4 address, no socket or no handle
// (errno tells which).
LDAP* initCldap(const std::string& host, int port);

// The same over a datagram socket the caller made and connected; the handle
// owns fd from then on, even on failure. For tests and the fuzz harness.
LDAP* initCldapFd(int fd, const std::string& url);

// ldap_set_option/ldap_get_option with the added options answered here;
// every other option goes to the library. ld may be null (global defaults).
int setOption(LDAP* ld, int option, const void* value);
int getOption(LDAP* ld, int option, void* value);

// The synchronous calls every binding makes instead of the library's: the
// same arguments and results, with every read of the response bounded by
// what is left of timeout (the receive-wait layer). A null timeout is the
// handle's API time-out, as in the library, and {-1, 0} no limit; a null
// pointer never reaches the library.
int result(LDAP* ld, int msgid, int all, const struct timeval* timeout, LDAPMessage** res);
int searchExtS(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
               LDAPControl** serverControls, LDAPControl** clientControls, const struct timeval* timeout,
               int sizeLimit, LDAPMessage** res);
// ldap_sasl_bind_s with the time-out of the response.
int saslBindS(LDAP* ld, const char* dn, const char* mechanism, struct berval* credentials,
              LDAPControl** serverControls, LDAPControl** clientControls, struct berval** serverCredentials,
              const struct timeval* timeout = nullptr);

// Result of a SASL bind that failed inside Kerberos or GSS: option 0x1004
// then holds the Kerberos status.
inline constexpr int SASL_KRB5_FAILURE = -50;

// ldap_sasl_interactive_bind_s through the built-in GSSAPI client: the
// handle's SASL properties (0x6106, 0x6113, 0x6109) and Kerberos hooks
// (0x6114-0x6119) apply; flags as stock (LDAP_SASL_QUIET: nothing on
// standard error). With integrity or privacy negotiated, every later byte
// of the connection is wrapped (option 0x6104 answers the strength). On a
// client failure the diagnostic message is the client's error detail.
int saslInteractiveBind(LDAP* ld, const char* mechanisms, unsigned flags);

// Releases the handle's extension record, then the handle
// (ldap_unbind_ext_s). Null is accepted.
int unbind(LDAP* ld);

}  // namespace lx
