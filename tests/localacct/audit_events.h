// The local account events an AuditTestEnv's log holds (audit target 1
// writes each event's header and parameters at DEBUG), in order.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/audit_test_env.h"

namespace vexo::test {

struct LocalAccountEvent {
    std::string id;
    std::string text;
    std::string user;
    std::string pid;
};

inline std::vector<LocalAccountEvent> localAccountEvents(const std::vector<std::string>& logLines)
{
    const std::string header = "AuditTrailEvent: Vorantis Suite Local Account Management ";
    std::vector<LocalAccountEvent> events;
    bool open = false;
    for (const std::string& line : logLines) {
        const size_t at = line.find(header);
        if (at != std::string::npos) {
            // id, time, machine, user, <userSid>, session, pid
            std::istringstream words(line.substr(at + header.size()));
            LocalAccountEvent event;
            std::string time, machine, sid, session;
            words >> event.id >> time >> machine >> event.user >> sid >> session >> event.pid;
            events.push_back(event);
            open = true;
            continue;
        }
        const size_t text = line.find("UTF8STRING: ");
        if (open && text != std::string::npos) {
            events.back().text = line.substr(text + 12);
            open = false;
        }
    }
    return events;
}

inline std::vector<LocalAccountEvent> localAccountEvents(const AuditTestEnv& env)
{
    return localAccountEvents(env.logLines());
}

// "id text" per event, for comparisons with an expected list.
inline std::vector<std::string> eventLines(const std::vector<LocalAccountEvent>& events)
{
    std::vector<std::string> lines;
    for (const LocalAccountEvent& event : events)
        lines.push_back(event.id + " " + event.text);
    return lines;
}

}  // namespace vexo::test
