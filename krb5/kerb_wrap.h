// The Kerberos library context of the system, and the small holders that
// release library objects exactly once on every path. KerberosContext owns
// one MIT krb5 context made by the extension layer (krb5ext/); every
// Kerberos user creates its own or takes a clone for an operation.
#pragma once

#include <array>
#include <string>
#include <vector>

// Debian's com_err header has no C++ linkage block of its own; including it
// first under one keeps error_message() a C symbol for krb5.h too.
extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

#include "runtime/mutex.h"
#include "runtime/path.h"

namespace vexo {

class KerberosContext {
public:
    // What a malformed krb5.conf does to construction.
    enum class BadConfig {
        Raise,         // KerberosException, as for any other failure
        EmptyProfile,  // log INFO and go on with an empty in-memory profile
        // As EmptyProfile; when the file named by "agentrix.krb5.conf.file"
        // is itself the malformed one it is first moved to "<name>.bad".
        // A syntax error in another configured file moves nothing.
        MoveAside,
    };

    // Raises KerberosException (code = the library's) when no context can be
    // made; logs WARN on "base.kerberos.wrap" first. Then applies the
    // product configuration (profileUpdate) and routes the library's trace
    // lines to "krb5.trace".
    explicit KerberosContext(BadConfig onBadConfig = BadConfig::Raise);
    ~KerberosContext();

    KerberosContext(const KerberosContext&) = delete;
    KerberosContext& operator=(const KerberosContext&) = delete;

    // The library handle; owned by this object.
    krb5_context get() const { return m_context; }

    // A new library context copying this one (extensions, default realm,
    // trace lines); the caller frees it with krb5_free_context. Raises
    // KerberosException.
    krb5_context clone();

    // Writes the product configuration into the context's own profile
    // (channel "base.kerberos.kerbwrap"). Never raises.
    void profileUpdate();

private:
    Mutex m_mutex;
    krb5_context m_context = nullptr;
};

// The library trace callback of every context made here: DEBUG lines on
// "krb5.trace" unless "krb5.logging.enabled" is false.
extern "C" void kiv_krb5_trace_cb(krb5_context context, const krb5_trace_info* info, void* data);

// message + ": " + the Kerberos library's text for the code.
std::string krb5ErrorText(long code, const std::string& message);

// The context's message for code (the extended one it was given, else the
// library's text); empty when there is none. context may be null.
std::string krb5ContextErrorText(krb5_context context, krb5_error_code code);

// Whether the credential's server is "krbtgt/<its realm>" (byte-exact).
bool isTGT(const krb5_creds& creds);

// Holders. Fields are filled by their users; the flags say what the
// destructor does.
struct KerberosCCache {
    krb5_ccache cache = nullptr;
    bool close = false;
    bool destroy = false;
    krb5_context context = nullptr;

    explicit KerberosCCache(krb5_context ctx = nullptr) : context(ctx) {}
    ~KerberosCCache();
    KerberosCCache(const KerberosCCache&) = delete;
    KerberosCCache& operator=(const KerberosCCache&) = delete;
};

struct KerberosData {
    krb5_data data{};
    bool borrowed = false;
    bool secret = false;

    // Releases owned bytes (malloc'd), zero-filled first when secret.
    using Release = void (*)(void*);
    static void setRelease(Release release);  // null: free

    KerberosData() = default;
    ~KerberosData() { clear(); }
    KerberosData(const KerberosData&) = delete;
    KerberosData& operator=(const KerberosData&) = delete;

    // Forgets the buffer (releasing it unless borrowed); harmless twice.
    void clear();
};

struct KerberosTicket {
    krb5_ticket* ticket = nullptr;
    bool owned = false;
    krb5_context context = nullptr;

    explicit KerberosTicket(krb5_context ctx = nullptr) : context(ctx) {}
    ~KerberosTicket();
    KerberosTicket(const KerberosTicket&) = delete;
    KerberosTicket& operator=(const KerberosTicket&) = delete;
};

struct KerberosAddresses {
    krb5_address** addresses = nullptr;
    krb5_context context = nullptr;

    explicit KerberosAddresses(krb5_context ctx = nullptr) : context(ctx) {}
    // The comma-separated text's addresses, then the interfaces'; none held
    // (DEBUG "Failed to get os local addresses") when that fails.
    KerberosAddresses(krb5_context ctx, const std::string& text);
    ~KerberosAddresses();
    KerberosAddresses(const KerberosAddresses&) = delete;
    KerberosAddresses& operator=(const KerberosAddresses&) = delete;
};

struct KerberosKeyblock {
    bool valid = false;
    krb5_context context = nullptr;
    krb5_keyblock key{};

    // Derives the key of password (its bytes, any length) with the salt
    // (none or length 0: no salt). Raises FipsNonCompliantException or
    // KerberosException.
    KerberosKeyblock(krb5_context ctx, krb5_enctype type, const std::string& password, const krb5_data* salt);
    ~KerberosKeyblock();
    KerberosKeyblock(const KerberosKeyblock&) = delete;
    KerberosKeyblock& operator=(const KerberosKeyblock&) = delete;
};

struct KerberosCCacheCursor {
    krb5_context context;
    krb5_ccache cache;
    krb5_cc_cursor cursor = nullptr;

    // Starts a sequential read; raises KerberosException.
    KerberosCCacheCursor(krb5_context ctx, krb5_ccache cc);
    ~KerberosCCacheCursor();
    KerberosCCacheCursor(const KerberosCCacheCursor&) = delete;
    KerberosCCacheCursor& operator=(const KerberosCCacheCursor&) = delete;
};

struct KerberosCCColCursor {
    DirectoryIterator walker;  // the FILE type's walk over the cache directory
    bool started = false;
    krb5_context context;
    krb5_cccol_cursor cursor = nullptr;
    // The KCM type's walk: the identifiers of the caches the service lists
    // (asked when the walk reaches KCM, i.e. when `started` becomes true)
    // and the next one to ask for.
    std::vector<std::array<unsigned char, 16>> kcmCaches;
    size_t kcmNext = 0;

    // Starts a walk over the cache collection; raises KerberosException.
    explicit KerberosCCColCursor(krb5_context ctx);
    ~KerberosCCColCursor();
    KerberosCCColCursor(const KerberosCCColCursor&) = delete;
    KerberosCCColCursor& operator=(const KerberosCCColCursor&) = delete;
};

// A keytab opened by name (its handle owned). Changes go to a temporary
// copy (createTempFile of krb5/krb5keytab.h) that commit puts in place.
class KerberosKeytab {
public:
    // Resolves the name; the path is the text after its first ":" (a name
    // without one is itself the path, with the library's default type).
    // Raises IOException "Cannot open ktab %s" with the library's code.
    KerberosKeytab(krb5_context ctx, const std::string& name);
    // A normal scope exit commits, then closes (IOException "Cannot close
    // ktab %s" on failure). While an exception leaves the scope, pending
    // changes are discarded and nothing is raised: the keytab at the path
    // keeps its previous content.
    ~KerberosKeytab() noexcept(false);
    KerberosKeytab(const KerberosKeytab&) = delete;
    KerberosKeytab& operator=(const KerberosKeytab&) = delete;

    // Closes the handle, renames the temporary file (if any) over the path
    // and opens the plain path again. Raises IOException.
    void commit();

    krb5_keytab handle() const { return m_keytab; }
    krb5_context context() const { return m_context; }
    const std::string& path() const { return m_path; }
    const std::string& tempPath() const { return m_tempPath; }

    // For createTempFile: the handle now works on the named temporary file
    // (the old handle is closed by the caller). Empty name: no temporary.
    void switchTo(krb5_keytab keytab, const std::string& tempPath);
    // Releases the handle without raising; a close failure comes back.
    krb5_error_code closeHandle();

private:
    void discard() noexcept;

    krb5_keytab m_keytab = nullptr;
    krb5_context m_context;
    std::string m_path;
    std::string m_tempPath;
    int m_uncaught;
};

// A sequential read over a keytab handle (both borrowed).
class KerberosKeytabCursor {
public:
    // Raises KerberosException "Scanning keytab: <library text>". A file
    // keytab is checked first (krb5_files.h): one that is no regular file,
    // or too large, raises it with ENOENT before the library opens it.
    KerberosKeytabCursor(krb5_context ctx, krb5_keytab keytab);
    // Ends the read; a failure raises the same KerberosException, unless an
    // exception is already leaving the scope.
    ~KerberosKeytabCursor() noexcept(false);
    KerberosKeytabCursor(const KerberosKeytabCursor&) = delete;
    KerberosKeytabCursor& operator=(const KerberosKeytabCursor&) = delete;

    // The next entry, or null at the end. The caller releases its contents
    // (krb5_free_keytab_entry_contents) before asking for the next one.
    // Raises KerberosException "Cannot get next entry in the keytab: ...".
    // When the library's end comes before the file's records end (a cut
    // entry, bytes after the last entry that form none), raises
    // KerberosException "Scanning keytab: ..." with KRB5_KT_FORMAT instead,
    // after a DEBUG line naming the offset, and damaged() becomes true.
    krb5_keytab_entry* next();

    // The scan ended on damage: the entries read were not the whole keytab.
    bool damaged() const { return m_damaged; }

private:
    krb5_context m_context;
    krb5_keytab m_keytab;
    krb5_kt_cursor m_cursor = nullptr;
    bool m_started = false;
    krb5_keytab_entry m_entry{};
    int m_uncaught;
    std::string m_path;             // a file keytab's path, else empty
    std::vector<long> m_entries;    // offsets of the file's entries, when known
    long m_brokenAt = -1;           // where its records stop making sense
    bool m_layoutKnown = false;
    std::size_t m_read = 0;         // entries the library returned
    bool m_damaged = false;
};

}  // namespace vexo
