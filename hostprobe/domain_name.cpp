#include "hostprobe/domain_name.h"

namespace vexo {

namespace {

const std::size_t MAX_NAME = 253;
const std::size_t MAX_LABEL = 63;

bool nameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool isDnsName(const std::string& name) {
    if (name.empty() || name.size() > MAX_NAME) {
        return false;
    }
    std::size_t label = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            // An empty label is allowed only as the root after a trailing dot.
            if (label == 0) {
                return false;
            }
            label = 0;
        } else if (!nameByte(c) || ++label > MAX_LABEL) {
            return false;
        }
    }
    return true;
}

}  // namespace vexo
