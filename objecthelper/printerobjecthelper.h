// The helper of the printers map ("sunPrinter" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class PrinterObjectHelper : public NisMapHelperOf<PrinterObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "sunPrinter";
    static constexpr const char* MAP_NAME = "printer";
    static constexpr int EXTENSION_TYPE = 18;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "printer";

    ~PrinterObjectHelper() override = default;
    // The printer one of whose names is alias; a null handle for none.
    ADObject findPrinterByAlias(const std::string& alias, const CacheOps& cacheOps);
};

}  // namespace vexo
