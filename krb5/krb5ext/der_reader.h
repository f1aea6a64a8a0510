// A reader for the few DER structures that a KDC's error replies carry in
// their e-data: METHOD-DATA (a sequence of PA-DATA), ETYPE-INFO and
// ETYPE-INFO2. The bytes come from the network: every length is checked
// against the element that encloses it, tags use the one-byte form only,
// integers are at most 32 bits, and anything else makes the decode fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo::krb5ext {

struct PaData {
    int32_t type = 0;
    std::string value;
};

struct EtypeInfoEntry {
    int32_t etype = 0;
    bool hasSalt = false;
    std::string salt;
};

// PA-DATA types read from e-data.
constexpr int32_t PA_PW_SALT_TYPE = 3;
constexpr int32_t PA_ETYPE_INFO_TYPE = 11;
constexpr int32_t PA_ETYPE_INFO2_TYPE = 19;

// False (out left empty) when the bytes are not exactly one such structure.
bool decodeMethodData(const uint8_t* bytes, size_t length, std::vector<PaData>& out);
bool decodeEtypeInfo(const uint8_t* bytes, size_t length, std::vector<EtypeInfoEntry>& out);
bool decodeEtypeInfo2(const uint8_t* bytes, size_t length, std::vector<EtypeInfoEntry>& out);

}  // namespace vexo::krb5ext
