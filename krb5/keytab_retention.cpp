// Keytab retention: which entries of a list of names stay after new keys
// were written, and their removal through a temporary copy.
#include <cctype>
#include <ctime>
#include <set>

#include "krb5/krb5_channels.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

bool debugEnabled()
{
    const LoggerPtr log = keytabLogger();
    return log && log->isLevelEnabled(Logger::DEBUG);
}

// Lower case, up to the first "@".
std::string nameKey(const std::string& text)
{
    std::string out = text.substr(0, text.find('@'));
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string ctimeText(krb5_timestamp timestamp)
{
    const time_t t = timestamp;
    char buf[64] = {};
    if (::ctime_r(&t, buf) == nullptr) {
        return "\n";
    }
    return buf;
}

}  // namespace

OwnedKeytabEntry::OwnedKeytabEntry(krb5_context context, krb5_keytab_entry& entry)
    : m_context(context), m_entry(entry)
{
    entry = krb5_keytab_entry{};
}

OwnedKeytabEntry::OwnedKeytabEntry(OwnedKeytabEntry&& other) noexcept
    : m_context(other.m_context), m_entry(other.m_entry), m_owned(other.m_owned)
{
    other.m_entry = krb5_keytab_entry{};
    other.m_owned = false;
}

void OwnedKeytabEntry::release() noexcept
{
    if (m_owned) {
        krb5_free_keytab_entry_contents(m_context, &m_entry);
        m_entry = krb5_keytab_entry{};
        m_owned = false;
    }
}

bool entryInSpnList(krb5_context context, krb5_const_principal principal, const std::vector<std::string>& names)
{
    char* text = nullptr;
    if (krb5_unparse_name(context, principal, &text) != 0 || text == nullptr) {
        VEXO_LOG(keytabLogger(), Logger::ERROR,
                 "entryInSpnList: Failed to unparse keytab entry spn. Keytab may be corrupt.");
        return false;
    }
    const std::string entryName = nameKey(text);
    krb5_free_unparsed_name(context, text);
    for (const auto& name : names) {
        const std::string n = nameKey(name);
        if (n.find('/') != std::string::npos ? entryName == n : entryName.rfind(n, 0) == 0) {
            return true;
        }
    }
    return false;
}

void cleanKrb5Keytab(krb5_context context, const std::vector<std::string>& names, unsigned int keep,
                     KerberosKeytab& keytab)
{
    if (keep > 0) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "Deleting all keytab entries for specified SPN's, except the %d latest",
                 keep);
    } else {
        VEXO_LOG(keytabLogger(), Logger::DEBUG,
                 "Deleting all keytab entries for specified SPN's (presumably computer key)");
    }
    std::set<int> timestamps;
    std::set<int> kvnos;
    try {
        KerberosKeytabCursor cursor(context, keytab.handle());
        while (krb5_keytab_entry* entry = cursor.next()) {
            KeytabEntryRelease scan{context, entry};
            if (!entryInSpnList(context, entry->principal, names)) {
                continue;
            }
            if (keep > 1 && entry->vno == 1) {
                VEXO_LOG(keytabLogger(), Logger::INFO, "Deleting old keytab entries because key version 1 found");
                keep = 1;
            }
            timestamps.insert(entry->timestamp);
            kvnos.insert(static_cast<int>(entry->vno));
        }
    } catch (const KerberosException& e) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "%s", krb5ErrorText(e.rc(), " Getting next entry").c_str());
    }
    if (keep >= kvnos.size()) {
        return;
    }
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "Deleting %d kvno(s)", static_cast<int>(kvnos.size() - keep));
    if (keep == 0) {
        timestamps.clear();
        kvnos.clear();
    } else {
        while (keep < kvnos.size() && keep < timestamps.size()) {
            timestamps.erase(timestamps.begin());
            kvnos.erase(kvnos.begin());
        }
    }
    if (debugEnabled()) {
        for (int t : timestamps) {
            VEXO_LOG(keytabLogger(), Logger::DEBUG, "Keeping %s", ctimeText(t).c_str());
        }
    }
    KeytabDeleteList deleteList;
    buildDeleteList(context, keytab, names, timestamps, deleteList);
    DeleteKeytabEntries(context, keytab, deleteList);
}

void buildDeleteList(krb5_context context, KerberosKeytab& keytab, const std::vector<std::string>& names,
                     const std::set<int>& keptTimestamps, KeytabDeleteList& deleteList)
{
    try {
        KerberosKeytabCursor cursor(context, keytab.handle());
        while (krb5_keytab_entry* entry = cursor.next()) {
            KeytabEntryRelease scan{context, entry};
            if (entryInSpnList(context, entry->principal, names) &&
                (keptTimestamps.empty() || keptTimestamps.count(entry->timestamp) == 0)) {
                deleteList.emplace_back(context, *entry);
                scan.entry = nullptr;
            }
        }
    } catch (const KerberosException& e) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "%s", krb5ErrorText(e.rc(), "Building delete list").c_str());
    }
}

unsigned int DeleteKeytabEntries(krb5_context context, KerberosKeytab& keytab, KeytabDeleteList& deleteList)
{
    unsigned int count = 0;
    for (auto& element : deleteList) {
        if (keytab.tempPath().empty()) {
            createTempFile(keytab);
        }
        krb5_keytab_entry& entry = element.entry();
        const krb5_error_code code = krb5_kt_remove_entry(context, keytab.handle(), &entry);
        if (code != 0 && code != KRB5_KT_NOTFOUND) {
            deleteList.clear();
            throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "Deleting keytabentry"), __FILE__,
                                    __LINE__);
        }
        if (debugEnabled()) {
            char* text = nullptr;
            if (krb5_unparse_name(context, entry.principal, &text) != 0 || text == nullptr) {
                VEXO_LOG(keytabLogger(), Logger::DEBUG,
                         "Failed to unparse keytab entry principal.Keytab may be corrupt");
            } else {
                VEXO_LOG(keytabLogger(), Logger::DEBUG, "Deleted keytab entry %s %s", text,
                         ctimeText(entry.timestamp).c_str());
                krb5_free_unparsed_name(context, text);
            }
        }
        element.release();
        ++count;
    }
    deleteList.clear();
    return count;
}

unsigned int DeleteKeytabSpnEntries(krb5_context context, const std::vector<std::string>& names,
                                    const std::string& keytabName)
{
    KerberosKeytab keytab(context, GetKeytabPath(keytabName));
    KeytabDeleteList deleteList;
    buildDeleteList(context, keytab, names, {}, deleteList);
    return DeleteKeytabEntries(context, keytab, deleteList);
}

void cleanKrb5KeytabSpns(krb5_context context, const std::vector<std::string>& names)
{
    KerberosKeytab keytab(context, "WRFILE:" + Props().get(PN::AGENTRIX_KRB5_KEYTAB, "/etc/krb5.keytab"));
    cleanKrb5Keytab(context, names, 0, keytab);
}

}  // namespace vexo
