#include "adobject/secret_attributes.h"

#include <strings.h>

namespace vexo {

bool isSecretAttribute(std::string_view name) {
    for (std::string_view secret : SECRET_ATTRIBUTE_NAMES)
        if (secret.size() == name.size() && strncasecmp(secret.data(), name.data(), name.size()) == 0)
            return true;
    return false;
}

std::string hiddenValueText(const std::string& value) {
    return "<hidden " + std::to_string(value.size()) + " bytes>";
}

}  // namespace vexo
