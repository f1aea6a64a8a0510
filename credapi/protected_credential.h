// A secret sealed with a key of the machine keytab and kept in a file. Not
// built yet: loading raises.
#pragma once

#include <string>

namespace vexo {

class ProtectedCredential {
public:
    explicit ProtectedCredential(const std::string& name) : name(name) {}
    // Raises SystemException "sealed credentials are not part of this build
    // yet".
    void load(bool parse);
    // Seals the loaded secret again with the newest keytab key, and writes
    // the sealed file. Raise the same until sealed credentials are built.
    void reseal();
    void save();

    std::string name;
    std::string path;
};

}  // namespace vexo
