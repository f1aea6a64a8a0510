#include "objecthelper/guidindex.h"

#include <unistd.h>

#include <cstring>

#include "cache/nocachemode.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"

namespace vexo {

namespace {

constexpr const char* INDEX_DIR = "/var/tolvenor/";
constexpr int INDEX_PERMISSIONS = 0600;
constexpr std::size_t GUID_SIZE = 16;

LoggerPtr indexLogger() { return getLogger("base.guidindex"); }

DBData keyData(const std::string& key)
{
    DBData data;
    data.size = key.size();
    data.data = const_cast<char*>(key.data());
    return data;
}

}  // namespace

GuidIndex::GuidIndex(const std::string& name)
{
    Lock lock(m_store.mutex());
    // The path is formed even while caching is disabled, so that the index
    // can come back once it is enabled again.
    m_path = INDEX_DIR + name + ".idx";
    if (NoCacheMode::isSet()) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "cache disabled, not creating guid index");
        return;
    }
    try {
        try {
            m_store.open(m_path, DB_MODE_WRITE, INDEX_PERMISSIONS);
        } catch (const BadDataException&) {
            // Unreadable, damaged, no regular file or a link: start again
            // with an empty file. The path goes first, so that the library's
            // truncating open meets no link whose target it would empty.
            (void)::unlink(m_path.c_str());
            m_store.open(m_path, DB_MODE_CREATE, INDEX_PERMISSIONS);
        }
        m_nocache = false;
    } catch (const IOException&) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "%s: IO exception, Cannot open database", m_path.c_str());
        nocache();
    }
}

GuidIndex::~GuidIndex()
{
    try {
        m_store.close();
    } catch (const IOException&) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "%s: IO exception, cannot close database", m_path.c_str());
        nocache();
    }
}

void GuidIndex::nocache()
{
    VEXO_LOG(indexLogger(), Logger::DEBUG, "GuidIndex::nocache: %s", m_path.c_str());
    Lock lock(m_store.mutex());
    try {
        m_store.close();
    } catch (...) {
        // The file goes anyway.
    }
    if (!m_path.empty())
        (void)::unlink(m_path.c_str());
    m_nocache = true;
    NoCacheMode::set();
}

Guid GuidIndex::get(const std::string& key)
{
    VEXO_LOG(indexLogger(), Logger::TRACE, "GuidIndex::get: %s %s", m_path.c_str(), key.c_str());
    Lock lock(m_store.mutex());
    if (m_nocache) {
        VEXO_LOG(indexLogger(), Logger::TRACE, "GuidIndex::get: %s nocache", m_path.c_str());
        return Guid();
    }
    try {
        DBData value = m_store.fetch(keyData(key));
        const DBBuffer owner(value.data);
        if (value.data == nullptr)
            return Guid();
        if (value.size != GUID_SIZE) {
            // A damaged file: never read past the value.
            VEXO_LOG(indexLogger(), Logger::WARN, "GuidIndex::get: %s: value of %u bytes under key %s dropped",
                     m_path.c_str(), static_cast<unsigned>(value.size), key.c_str());
            m_store.erase(keyData(key));
            return Guid();
        }
        GuidBytes bytes{};
        std::memcpy(bytes.b, value.data, GUID_SIZE);
        return Guid(bytes);
    } catch (const IOException&) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "%s: IO exception", m_path.c_str());
        nocache();
        return Guid();
    }
}

void GuidIndex::put(const std::string& key, const Guid& guid)
{
    VEXO_LOG(indexLogger(), Logger::TRACE, "GuidIndex::put: %s %s", m_path.c_str(), key.c_str());
    Lock lock(m_store.mutex());
    recover();
    if (m_nocache) {
        VEXO_LOG(indexLogger(), Logger::TRACE, "GuidIndex::put: %s nocache", m_path.c_str());
        return;
    }
    try {
        DBData value;
        value.size = GUID_SIZE;
        value.data = const_cast<uint8_t*>(guid.data());
        m_store.store(keyData(key), value, true);
    } catch (const IOException&) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "%s: IO exception", m_path.c_str());
        nocache();
    }
}

void GuidIndex::recover()
{
    Lock lock(m_store.mutex());
    if (NoCacheMode::isSet())
        m_nocache = true;
    if (m_nocache && !NoCacheMode::isSet()) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "GuidIndex::recover: %s", m_path.c_str());
        clear();
    }
}

void GuidIndex::clear()
{
    Lock lock(m_store.mutex());
    m_nocache = false;
    try {
        m_store.close();
    } catch (...) {
        // Re-created below.
    }
    (void)::unlink(m_path.c_str());
    try {
        m_store.open(m_path, DB_MODE_CREATE, INDEX_PERMISSIONS);
    } catch (const IOException&) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "%s: IO exception", m_path.c_str());
        nocache();
    }
}

void GuidIndex::erase(const std::string& key)
{
    VEXO_LOG(indexLogger(), Logger::TRACE, "GuidIndex::erase: %s %s", m_path.c_str(), key.c_str());
    Lock lock(m_store.mutex());
    if (m_nocache) {
        VEXO_LOG(indexLogger(), Logger::TRACE, "GuidIndex::erase: %s nocache", m_path.c_str());
        return;
    }
    try {
        m_store.erase(keyData(key));
    } catch (const IOException&) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "%s: IO exception", m_path.c_str());
        nocache();
    }
}

int32_t GuidIndex::size()
{
    Lock lock(m_store.mutex());
    if (m_nocache) {
        VEXO_LOG(indexLogger(), Logger::TRACE, "GuidIndex::size: %s nocache", m_path.c_str());
        return 0;
    }
    try {
        int32_t count = 0;
        const std::shared_ptr<DBIterator> it = m_store.getIterator();
        while (it->valid()) {
            const DBBuffer value(it->next().data);
            ++count;
        }
        return count;
    } catch (const IOException&) {
        VEXO_LOG(indexLogger(), Logger::DEBUG, "%s: IO exception", m_path.c_str());
        nocache();
        return 0;
    }
}

std::shared_ptr<DBIterator> GuidIndex::getIterator() { return m_store.getIterator(); }

Guid GuidIndex::first(std::string& keyOut, bool& atEnd)
{
    atEnd = false;
    const DBData key = m_store.getFirstKey();
    const DBBuffer owner(key.data);
    if (key.data == nullptr) {
        atEnd = true;
        return Guid();
    }
    keyOut.assign(static_cast<const char*>(key.data), key.size);
    return get(keyOut);
}

Guid GuidIndex::next(const std::string& key, std::string& keyOut, bool& atEnd)
{
    atEnd = false;
    const DBData found = m_store.getNextKey(keyData(key));
    const DBBuffer owner(found.data);
    if (found.data == nullptr) {
        atEnd = true;
        return Guid();
    }
    keyOut.assign(static_cast<const char*>(found.data), found.size);
    return get(keyOut);
}

}  // namespace vexo
