// What the NIS-map unit tests share: captured log records and the recording
// schema at level 1 of the zone hierarchy.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/recording_kiv_schema.h"

namespace vexo::test {

// Log records of the NIS channels, DEBUG and up, while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        take();
        m_previous = setMessageWriter(&capture);
        Props().put("log.base.schema.kiv", "DEBUG");
        Props().put("log.base.objecthelper", "DEBUG");
        Logger::ReconfigureLevels(Props());
    }
    ~CapturedLog()
    {
        Props().put("log.base.schema.kiv", "");
        Props().put("log.base.objecthelper", "");
        Logger::ReconfigureLevels(Props());
        setMessageWriter(m_previous);
        take();
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // The records so far (and forgets them).
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> taken;
        taken.swap(records());
        return taken;
    }
    // How many records hold text.
    static int count(const std::vector<std::string>& lines, const std::string& text)
    {
        int n = 0;
        for (const std::string& line : lines)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& records()
    {
        static std::vector<std::string> r;
        return r;
    }
    static void capture(int, const char* text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        records().emplace_back(text);
    }
    MessageWriter m_previous = nullptr;
};

// The recording schema as the joined zone's, while it lives.
class SchemaAtLevelOne {
public:
    SchemaAtLevelOne() : schema(std::make_shared<RecordingKivSchema>())
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema}};
    }
    ~SchemaAtLevelOne()
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels.clear();
    }
    SchemaAtLevelOne(const SchemaAtLevelOne&) = delete;
    SchemaAtLevelOne& operator=(const SchemaAtLevelOne&) = delete;

    std::shared_ptr<RecordingKivSchema> schema;
};

inline std::string attr(ADObject entry, const char* name)
{
    if (!entry || !entry.attributeExists(name, true))
        return "<absent>";
    std::string joined;
    for (const std::string& value : entry[name].m_values)
        joined += (joined.empty() ? "" : "|") + value;
    return joined;
}

}  // namespace vexo::test
