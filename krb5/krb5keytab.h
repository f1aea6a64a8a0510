// Keytab reading, retention and the temporary-copy protocol through which every change
// to a keytab is made (channel "base.kerberos.keytab").
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"

namespace vexo {

// Releases the contents of a cursor's entry when the scope ends, however
// it ends; entry set to null hands them on.
struct KeytabEntryRelease {
    krb5_context context;
    krb5_keytab_entry* entry;
    ~KeytabEntryRelease()
    {
        if (entry != nullptr) {
            krb5_free_keytab_entry_contents(context, entry);
        }
    }
};

// A parsed principal, released when the scope ends.
struct PrincipalHolder {
    krb5_context context;
    krb5_principal principal = nullptr;
    ~PrincipalHolder()
    {
        if (principal != nullptr) {
            krb5_free_principal(context, principal);
        }
    }
};

// Encryption type -> key bytes.
using KeytabKeys = std::map<int, std::string>;

// "WRFILE:" + name, or + the configured machine keytab path
// ("agentrix.krb5.keytab", default "/etc/krb5.keytab") when name is empty.
std::string GetKeytabPath(const std::string& name);

// Moves the holder onto a temporary file holding the keytab's entries
// (timestamps kept) with the existing file's mode, owner and group (no
// file: 0600 of the effective user). A complete keytab stays at the path
// throughout; a copy that cannot be made complete changes nothing and
// raises. A holder already on a temporary file is left as it is.
void createTempFile(KerberosKeytab& keytab);

// The kvno of the most recently written entry (equal seconds: the highest
// kvno) of the principal (empty: every entry); 0 when no file exists. An
// empty path is set to the configured machine keytab path.
unsigned int lastKvnoKrb5Keytab(krb5_context context, std::string& path, const std::string& principal);

// The keys of that kvno, any principal, the first entry of each type.
void GetKeytabKeysForKvno(krb5_context context, const std::string& name, unsigned int kvno, KeytabKeys& keys);
void GetLatestKeytabKeys(krb5_context context, const std::string& name, KeytabKeys& keys);

// Appends (once each) the types the keytab at path holds for the principal
// at that kvno.
void GetEncTypesInKeytab(krb5_context context, const std::string& path, unsigned int kvno,
                         const std::string& principal, std::vector<int>& encTypes);

// The library's number for an encryption-type name; false (and a WARN)
// for a name it does not know.
bool EncStrToEncType(const std::string& name, int& enctype);

// A keytab entry whose principal and key this object owns (released, the
// key wiped by the library, when it goes).
class OwnedKeytabEntry {
public:
    // Takes over the entry's contents; the source is left empty.
    OwnedKeytabEntry(krb5_context context, krb5_keytab_entry& entry);
    OwnedKeytabEntry(OwnedKeytabEntry&& other) noexcept;
    OwnedKeytabEntry& operator=(OwnedKeytabEntry&&) = delete;
    OwnedKeytabEntry(const OwnedKeytabEntry&) = delete;
    OwnedKeytabEntry& operator=(const OwnedKeytabEntry&) = delete;
    ~OwnedKeytabEntry() { release(); }

    krb5_keytab_entry& entry() { return m_entry; }
    void release() noexcept;

private:
    krb5_context m_context;
    krb5_keytab_entry m_entry{};
    bool m_owned = true;
};
using KeytabDeleteList = std::vector<OwnedKeytabEntry>;

// Whether the principal is one of the names: realms and case never matter;
// a name with "/" must equal the entry's name, a name without one matches
// every entry name that begins with it (a service class, an account name).
bool entryInSpnList(krb5_context context, krb5_const_principal principal, const std::vector<std::string>& names);

// Keeps the entries of the newest `keep` key versions of the names (0
// removes them all); a kvno-1 entry among them reduces `keep` to 1.
void cleanKrb5Keytab(krb5_context context, const std::vector<std::string>& names, unsigned int keep,
                     KerberosKeytab& keytab);

// Appends every entry of the names whose timestamp is not kept (an empty
// set selects them all).
void buildDeleteList(krb5_context context, KerberosKeytab& keytab, const std::vector<std::string>& names,
                     const std::set<int>& keptTimestamps, KeytabDeleteList& deleteList);

// Removes the listed entries through a temporary copy that the holder
// commits later; entries already gone count as removed. Returns the count
// handled; raises KerberosException "Deleting keytabentry: ..." (the list
// is released).
unsigned int DeleteKeytabEntries(krb5_context context, KerberosKeytab& keytab, KeytabDeleteList& deleteList);

// Every entry of the names out of GetKeytabPath(keytabName), committed.
unsigned int DeleteKeytabSpnEntries(krb5_context context, const std::vector<std::string>& names,
                                    const std::string& keytabName);
// Every entry of the names out of the configured machine keytab.
void cleanKrb5KeytabSpns(krb5_context context, const std::vector<std::string>& names);

// Changes the account's password through kpasswd with the caller's ticket
// for the password-change service. Raises BaseException "password change
// rejected" (1014) when the server refused the request's integrity,
// "password policy not matched" (1013) for a policy refusal, else
// KerberosException.
void changeKrb5Password(krb5_context context, krb5_creds* credentials, const std::string& newPassword);
// What changeKrb5Password makes of the library's answer: returns on
// success, raises as above otherwise.
void checkKpasswdResult(krb5_error_code returnCode, int resultCode, const krb5_data& resultCodeString,
                        const krb5_data& resultString);

// 1, 3, 23, 17, 18.
void GetAllKeytabEncTypes(std::vector<int>& encTypes);
// Key versions a write keeps: "agentrix.krb5.keytab.entries", 3 when unset,
// not a number or below 1, at most 10 (WARN above).
int numEntriesToKeep();
// The encryption types for one SPN: DES only, else the first non-empty of
// the SPN's own key, its service class's key and the product list; types
// the library does not know or FIPS forbids are left out.
void GetSpnEncTypes(Properties& properties, const std::string& account, const std::string& spn, bool desOnly,
                    std::vector<int>& encTypes);
// Adds one entry unless the keytab already holds it (same kvno, principal
// ignoring case, type and key bytes): the key from keys when given (a
// missing type raises "Enctype %d not found in keytab"), else derived from
// password and salt. The first add moves the holder onto a temporary copy.
// True when an entry was added.
bool writeKeytabEntry(krb5_context context, const std::string& principalName, int enctype,
                      krb5_keytab_entry& entry, KerberosKeytab& keytab, unsigned int kvno, const krb5_data* password,
                      const krb5_data* salt, const KeytabKeys* keys);

// The salt the KDC uses for the principal, asked without pre-authentication
// (request types: the AES and DES types of
// "agentrix.krb5.tkt.encryption.types" in their order, at most 17). 0 with
// the salt (empty when the KDC named none), else the library's code with
// the salt empty. Never raises.
krb5_error_code GetSaltFromKDC(krb5_context context, krb5_principal principal, KerberosData& salt);
// The request types of that exchange.
std::vector<krb5_enctype> saltRequestTypes();

// Writes the keys of the password (absent: the keytab's newest keys again)
// under every SPN and the account name, commits, then keeps the newest
// keytabEntries key versions of those names (0: numEntriesToKeep). The
// salt is the KDC's; when it names none, the host principal's for the
// machine account, else the principal's own default salt. Types the
// library cannot derive are skipped; when none is left for the account
// name, KerberosException KRB5_BAD_ENCTYPE before the keytab changes. An
// exception leaves the keytab as it was.
void writeKrb5Keytab(krb5_context context, const krb5_data* password, krb5_principal principal,
                     const std::vector<std::string>& spnList, const std::string& computerName, unsigned int keyVersion,
                     const std::vector<int>& encTypes, bool desOnly, const std::string& keytabFile,
                     const std::string& account, unsigned int keytabEntries);
// The write itself with the salt chosen; the number of entries added.
int krb5KeytabAddSpns(krb5_context context, const std::string& keytabFile, const std::string& account,
                      unsigned int kvno, const std::string& computerName, const std::vector<std::string>& spnList,
                      const std::vector<int>& encTypes, bool desOnly, const krb5_data* password, const krb5_data* salt,
                      unsigned int keep);

// MD4 of the bytes (usage 101: not announced to the FIPS hook), 16 bytes.
// The crypto component registers its md4Hash here.
using Md4HashFunction = std::string (*)(const void* data, size_t length, int usage);
Md4HashFunction setMd4HashFunction(Md4HashFunction fn);
// In FIPS mode the machine account's arcfour key (the NT hash netlogon
// needs) is written from MD4 of the UTF-16 password, when the configured
// types name arcfour-hmac. True when an entry was added.
bool writeMachineMd4Entry(krb5_context context, const std::string& computerName, krb5_keytab_entry& entry,
                          KerberosKeytab& keytab, unsigned int kvno, const krb5_data& password);

// Keytabs of users whose tickets are renewed without limit, in
// "/var/tolvenor/renewal/" ("keytab_" + uid, 0600, the user's): written
// from the user's password with the newest key version only, and removed
// once the user has left the lists. They need the user lookups, so the
// agent component defines them.
void WriteInfiniteRenewalUserKeytab(krb5_context context, const std::string& userName, const std::string& password);
void CleanUnusedInfiniteRenewalUserKeytab();

}  // namespace vexo
