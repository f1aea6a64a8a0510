// The SASL client the LDAP bind driver talks to: one mechanism, GSSAPI over
// MIT GSS-API (RFC 4752), with the Cyrus client calls the bind needs under
// their usual names inside lx::sasl (C++ linkage: the process's libsasl2
// keeps its own global ones).
#pragma once

#include "binding/ldapext/sasl/seclayer.h"
#include "binding/ldapext/sasl/secprops.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lx::sasl {

struct GssMech;

// The Kerberos values a bind hands the client, copied from the handle.
struct KerberosHooks {
    void* gicCallback = nullptr;
    void* gicCallbackData = nullptr;
    void* dcLocator = nullptr;
    void* gicDataCopy = nullptr;
    void* gicDataFree = nullptr;
    std::vector<std::int32_t> tgsEnctypes;
};

// One SASL authentication context; after a bind with a security layer it
// also serves as that layer's state.
struct Connection {
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string service;
    std::string host;
    std::string realm;  // kept, never read
    unsigned flags = 0;

    int lastCode = SASL_OK;
    std::uint32_t minorStatus = 0;
    std::string errorText;    // 149 characters at most
    std::string errorDetail;  // sasl_errdetail's result

    bool done = false;
    std::uint32_t maxOutput = 0;
    int ssf = 0;
    bool hasLayer = false;  // encode/decode through GSS

    SecProps props;
    KerberosHooks hooks;

    std::string mechanism;  // "GSSAPI" once chosen
    std::unique_ptr<GssMech> mech;
    std::vector<unsigned char> joined;  // unprotected output
};

// 0; -7 without out or service.
int sasl_client_new(const char* service, const char* host, const char* realm, unsigned flags,
                    std::unique_ptr<Connection>* out);
// 1 or 0 with the first token; -4 when the list names no GSSAPI; -7 for null
// arguments; a failed first step's code.
int sasl_client_start(Connection* conn, const char* mechlist, const unsigned char** out, unsigned* outlen,
                      const char** mech);
// 1 continue, 0 done, negative on failure.
int sasl_client_step(Connection* conn, const unsigned char* in, unsigned inlen, const unsigned char** out,
                     unsigned* outlen);
// Protects outgoing data: a 4-byte length and a wrap token (or the data
// unchanged without a layer). *out stays valid until the next encode.
int sasl_encode(Connection* conn, const unsigned char* in, unsigned inlen, const unsigned char** out,
                unsigned* outlen);
// The same over the elements of a vector, joined first (the joined copy is
// wiped once wrapped). -7 without elements or when they add up to more than
// the maximum output.
int sasl_encodev(Connection* conn, const struct iovec* invec, unsigned numiov, const unsigned char** out,
                 unsigned* outlen);
// Unprotects incoming bytes: every packet they complete, or a null *out.
int sasl_decode(Connection* conn, const unsigned char* in, unsigned inlen, const unsigned char** out,
                unsigned* outlen);
void sasl_dispose(std::unique_ptr<Connection>* conn);
// "SASL(code): text: " followed by the connection's error text.
const char* sasl_errdetail(Connection* conn);

}  // namespace lx::sasl
