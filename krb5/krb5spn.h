// Service principal names ("HTTP/web01.example.com@EXAMPLE.COM") split into
// service, short host name, domain and realm. TRACE lines go to
// "base.krb5spn".
#pragma once

#include <string>

namespace vexo {

class CanonicalSpn {
public:
    // Copies the name and splits it.
    explicit CanonicalSpn(const std::string& name);

    // Fills the parts from name. A name without '/', or with '/' first, is no
    // service principal name: valid stays false and the parts stay empty.
    void parseName();

    std::string name;
    // After the first '@' that follows the '/', or empty.
    std::string realm;
    // The host part after its first '.', or empty.
    std::string domain;
    // Before the '/'.
    std::string service;
    // The host part before its first '.'.
    std::string shortPrincName;
    bool valid = false;
};

}  // namespace vexo
