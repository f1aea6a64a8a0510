// The PAC decoder's reading compared with python3-samba's reading of the
// same bytes (tests/krb5/pac_ndr.py, run by Debian's interpreter): the
// decoded PacInfo is written as JSON in the script's keys, and the script
// prints one line per field that differs, then "compared N fields".
// Needs the path macro VEXO_PAC_NDR_SCRIPT (vexo_test_paths).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "krb5/pac.h"
#include "runtime/string_util.h"

namespace vexo::test::pacsamba {

inline std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            out += stringPrintf("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
            out += c;
    }
    return out + "\"";
}

inline std::string jsonSid(const SID& sid) { return jsonText(sid.isNull() ? "" : sid.toString()); }

inline std::string hex(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes)
        out += stringPrintf("%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return out;
}

// The decoder's reading in the script's keys.
inline std::string decodedJson(const PacInfo& info)
{
    const auto num = [](const char* key, uint64_t value) {
        return std::string("\"") + key + "\": " + std::to_string(value) + ", ";
    };
    const auto str = [](const char* key, const std::string& value) {
        return std::string("\"") + key + "\": " + value + ", ";
    };
    std::string groups = "[";
    for (const SID& sid : info.groupSids)
        groups += (groups.size() > 1 ? ", " : "") + jsonSid(sid);
    groups += "]";
    std::string logon = "{" + num("LogonTime", static_cast<uint64_t>(info.LogonTime)) +
                        num("LogoffTime", static_cast<uint64_t>(info.LogoffTime)) +
                        num("KickoffTime", static_cast<uint64_t>(info.KickoffTime)) +
                        num("PasswordLastSet", static_cast<uint64_t>(info.PasswordLastSet)) +
                        num("PasswordCanChange", static_cast<uint64_t>(info.PasswordCanChange)) +
                        num("PasswordMustChange", static_cast<uint64_t>(info.PasswordMustChange)) +
                        str("EffectiveName", jsonText(info.EffectiveName)) + str("FullName", jsonText(info.FullName)) +
                        str("LogonScript", jsonText(info.LogonScript)) +
                        str("ProfilePath", jsonText(info.ProfilePath)) +
                        str("HomeDirectory", jsonText(info.HomeDirectory)) +
                        str("HomeDirectoryDrive", jsonText(info.HomeDirectoryDrive)) +
                        num("LogonCount", info.LogonCount) + num("BadPasswordCount", info.BadPasswordCount) +
                        num("UserID", info.UserID) + num("UserFlags", info.UserFlags) +
                        num("PrimaryGroupId", info.PrimaryGroupId) + str("LogonServer", jsonText(info.LogonServer)) +
                        str("LogonDomainName", jsonText(info.LogonDomainName)) +
                        str("LogonDomainSid", jsonSid(info.LogonDomainSid)) +
                        num("UserAccountControl", info.UserAccountControl) + num("SidCount", info.SidCount) +
                        str("ResourceGroupDomainSid", jsonSid(info.ResourceGroupDomainSid)) +
                        num("ResourceGroupCount", info.ResourceGroupCount) + str("groupSids", groups) +
                        "\"UserSID\": " + jsonSid(info.UserSID) + "}";
    const auto signature = [](const PacSignature& sig) {
        return "{\"type\": " + std::to_string(sig.SignatureType) + ", \"hex\": \"" + hex(sig.Signature) + "\"}";
    };
    std::string validation;
    info.buildVerifyPacRequest(validation);
    return "{\"logonInfo\": " + logon + ", \"serverSignature\": " + signature(info.serverSignature) +
           ", \"kdcSignature\": " + signature(info.kdcSignature) + ", \"validate\": \"" + hex(validation) + "\"}\n";
}

inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string commandOutput(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return "";
    std::string out;
    std::array<char, 512> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr)
        out += chunk.data();
    return out;
}

// The script's lines for `bytes` (a PAC, or with ntlm an NTLM logon's
// validation information) against the decoder's reading `info`.
inline std::string compareWithSamba(const void* bytes, std::size_t length, const PacInfo& info, bool ntlm = false)
{
    char name[] = "/tmp/pac-samba-XXXXXX";
    if (::mkdtemp(name) == nullptr)
        return "mkdtemp failed";
    const std::string dir = name;
    std::ofstream(dir + "/pac", std::ios::binary).write(static_cast<const char*>(bytes), static_cast<long>(length));
    std::ofstream(dir + "/decoded.json") << decodedJson(info);
    const std::string out = commandOutput("/usr/bin/python3 " + quoted(VEXO_PAC_NDR_SCRIPT) + (ntlm ? " --ntlm " : " ") +
                                          quoted(dir + "/pac") + " " + quoted(dir + "/decoded.json") + " 2>&1");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return out;
}

}  // namespace vexo::test::pacsamba
