// The krb5.conf line syntax shared by the editors, and the check of a
// configured KCM socket path before it is written into [libdefaults].
#include <sys/stat.h>

#include <algorithm>

#include "krb5/krb5conf.h"
#include "krb5/krb5conf_log.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

bool isBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

bool getKeywordValue(const std::string& line, std::string& keyword, std::string& value, std::string& prefix)
{
    keyword.clear();
    value.clear();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return false;
    }
    const size_t separator = line.find_first_of(" \t=", start);
    if (separator == std::string::npos || separator == start) {
        return false;
    }
    const size_t valueStart = line.find_first_not_of(" \t=", separator);
    if (valueStart == std::string::npos) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Exception thrown in Parsing Keyword-Value for the line: %s", line.c_str());
        return false;
    }
    keyword = toLower(line.substr(start, separator - start));
    value = line.substr(valueStart);
    prefix = line.substr(0, valueStart);
    return true;
}

bool isCommentOrBlank(const std::string& line)
{
    if (!line.empty() && line[0] == '#') {
        return true;
    }
    return std::all_of(line.begin(), line.end(), isBlankOrTab);
}

bool isEmptyLine(const std::string& line)
{
    return line.empty();
}

bool isKcmSocketPathValid(const std::string& path)
{
    if (path.empty()) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "The kcm socket path is not set or is empty");
        return false;
    }
    if (path.back() == '/') {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "The configured kcm socket path %s is invalid.", path.c_str());
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? path : path.substr(0, slash);
    VEXO_LOG(krb5confLogger(), Logger::DEBUG, "The configured kcm socket path is %s, its parent directory is %s",
             path.c_str(), parent.c_str());
    struct stat info {};
    if (lstat(parent.c_str(), &info) != 0) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Invalid socket path: the parent directory %s does not exist",
                 parent.c_str());
        return false;
    }
    VEXO_LOG(krb5confLogger(), Logger::DEBUG, "The parent directory's mode is %04o", static_cast<unsigned>(info.st_mode));
    if (info.st_uid != 0) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Invalid socket path: the parent directory %s is not root owned",
                 parent.c_str());
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Invalid socket path: the parent directory %s is not a real directory",
                 parent.c_str());
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Invalid socket path: the parent directory %s is writable by group or others",
                 parent.c_str());
        return false;
    }
    struct stat self {};
    if (lstat(path.c_str(), &self) == 0 && S_ISDIR(self.st_mode)) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Invalid socket path: the socket path %s is a directory", path.c_str());
        return false;
    }
    return true;
}

}  // namespace vexo
