// krb5.conf rewritten through its temporary file, and the replacement that
// keeps a complete file at the path at every moment: the old file is
// hard-linked to its backup name, then the synced temporary file is renamed
// over it in one step.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "krb5/krb5conf_edit.h"
#include "krb5/krb5conf_lines.h"
#include "krb5/krb5conf_log.h"
#include "krb5/krb5conf_sections.h"
#include "krb5/krb5conf_tempfile.h"
#include "runtime/config_file.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace krb5conf {

TempConf::TempConf(std::string path) : m_path(std::move(path))
{
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) {
        m_error = errno;
        return;
    }
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    m_owned = true;
    // The creation mask may have taken bits away.
    if (::fchmod(m_fd, 0644) != 0) {
        m_error = errno;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_path.c_str());
        m_owned = false;
    }
}

TempConf::~TempConf()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_owned) {
        ::unlink(m_path.c_str());
    }
}

void TempConf::complete(const std::string& content)
{
    int err = 0;
    size_t done = 0;
    while (err == 0 && done < content.size()) {
        const ssize_t n = ::write(m_fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno != EINTR) {
                err = errno;
            }
        } else if (n == 0) {
            err = EIO;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (err == 0 && ::fsync(m_fd) != 0) {
        err = errno;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(m_path.c_str());
        m_owned = false;
        throw IOException(__FILE__, __LINE__, "cannot write temporary conf file " + m_path + ": " + errnoText(err), err);
    }
}

void closeOpenBlocks(std::ostringstream& out)
{
    // The profile library accepts subsections that the end of the file
    // leaves open (a relation with nothing after "=" opens one too); a
    // section appended after them would be read as inside them.
    BlockDepth depth("");
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(BLANKS);
        if (first != std::string::npos && line[first] == '[') {
            depth = BlockDepth("");
            continue;
        }
        (void)depth.closes(line);
    }
    out << depth.closers();
}

static bool beginsWithHeader(const std::string& line, const char* header)
{
    return ::strncasecmp(line.c_str(), header, std::strlen(header)) == 0;
}

std::set<size_t> copySections(const std::string& text, std::ostream& out, const std::vector<const char*>& headers,
                              const SectionEdit& edit)
{
    std::istringstream in(text);
    std::set<size_t> met;
    std::string line;
    bool eof = false;
    bool have = nextLine(in, line, eof);
    while (have) {
        out << line << '\n';
        size_t i = 0;
        while (i < headers.size() && !beginsWithHeader(line, headers[i])) {
            ++i;
        }
        if (i == headers.size()) {
            have = nextLine(in, line, eof);
            continue;
        }
        met.insert(i);
        edit(i, in, line, eof);
        have = !eof;
    }
    return met;
}

}  // namespace krb5conf

namespace {

using krb5conf::TempConf;

using Editor = void (*)(const Krb5ConfData&, std::istream&, std::ostream&, std::string&, bool&);

struct ManagedSection {
    const char* header;
    Editor editor;
};

const ManagedSection MANAGED[] = {
    {"[libdefaults]", updateLibDefaultsSection},
    {"[domain_realm]", updateDomainRealmSection},
    {"[realms]", updateRealmSection},
    {"[plugins]", updatePluginSection},
};

[[noreturn]] void raiseFileError(const std::string& text, int err)
{
    throw IOException(__FILE__, __LINE__, text.substr(0, 511), err);
}

void createEmpty(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        raiseFileError("cannot create " + path, errno);
    }
    const int chmodResult = ::fchmod(fd, 0644);
    const int chmodErr = errno;
    if (::close(fd) != 0) {
        raiseFileError("cannot close " + path, errno);
    }
    if (chmodResult != 0) {
        raiseFileError("cannot chmod " + path, chmodErr);
    }
}

int readErrno(const ConfigFileText& text)
{
    switch (text.status) {
    case ConfigFileStatus::NOT_REGULAR:
        return EINVAL;
    case ConfigFileStatus::TOO_LARGE:
        return EFBIG;
    default:
        return text.error;
    }
}

bool exists(const std::string& path, struct stat& info)
{
    return ::lstat(path.c_str(), &info) == 0;
}

bool olderChange(const struct stat& a, const struct stat& b)
{
    if (a.st_ctim.tv_sec != b.st_ctim.tv_sec) {
        return a.st_ctim.tv_sec < b.st_ctim.tv_sec;
    }
    return a.st_ctim.tv_nsec < b.st_ctim.tv_nsec;
}

// A byte copy of path under backup with path's mode and owner, synced: for
// file systems that refuse hard links.
int copyBackup(const std::string& path, const std::string& backup)
{
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        return errno;
    }
    UniqueFd out(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return errno;
    }
    int err = 0;
    char buffer[8192];
    while (err == 0) {
        const ssize_t n = ::read(in.get(), buffer, sizeof(buffer));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno != EINTR) {
                err = errno;
            }
            continue;
        }
        for (ssize_t done = 0; err == 0 && done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) {
                err = errno;
            } else if (w > 0) {
                done += w;
            }
        }
    }
    if (err == 0 && ::fchown(out.get(), info.st_uid, info.st_gid) != 0) {
        err = errno;
    }
    if (err == 0 && ::fchmod(out.get(), info.st_mode & 07777) != 0) {
        err = errno;
    }
    if (err == 0 && ::fsync(out.get()) != 0) {
        err = errno;
    }
    if (err == 0 && ::close(out.release()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(backup.c_str());
    }
    return err;
}

int makeBackup(const std::string& path, const std::string& backup)
{
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    if (::link(path.c_str(), backup.c_str()) == 0) {
        return 0;
    }
    const int err = errno;
    if (err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) {
        return copyBackup(path, backup);
    }
    return err;
}

void syncDirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        // The rename has happened; a failed sync only weakens its durability.
        (void)::fsync(fd.get());
    }
}

}  // namespace

void writeKrb5Conf(Krb5ConfData& data, const std::string& path)
{
    data.confFile = path;
    struct stat info {};
    if (!exists(path, info)) {
        createEmpty(path);
    }
    const ConfigFileText text = readConfigFile(path);
    if (!text.ok()) {
        raiseFileError("Kerberos config file not available", readErrno(text));
    }
    TempConf temp(path + ".tmp");
    if (!temp.valid()) {
        raiseFileError("cannot create temporary conf file for update", temp.error());
    }

    std::vector<const char*> headers;
    for (const ManagedSection& section : MANAGED) {
        headers.push_back(section.header);
    }
    std::ostringstream out;
    const std::set<size_t> met = krb5conf::copySections(
        text.content, out, headers,
        [&](size_t i, std::istream& in, std::string& line, bool& eof) { MANAGED[i].editor(data, in, out, line, eof); });
    std::string line;
    const bool withPlugins = Props().getBool(PN::KRB5_CONF_PLUGINS_CCSELECT_DISABLE, true);
    bool closed = false;
    for (size_t i = 0; i < std::size(MANAGED); ++i) {
        // [plugins] is added only to switch the ccselect modules off.
        if (met.count(i) != 0 || (MANAGED[i].editor == updatePluginSection && !withPlugins)) {
            continue;
        }
        if (!closed) {
            krb5conf::closeOpenBlocks(out);
            closed = true;
        }
        out << MANAGED[i].header << '\n';
        std::istringstream nothing;
        bool end = false;
        MANAGED[i].editor(data, nothing, out, line, end);
    }
    temp.complete(out.str());
    // From here on replaceKrb5Conf removes it when it fails.
    temp.release();
    replaceKrb5Conf(path, temp.path());
}

void replaceKrb5Conf(const std::string& path, const std::string& temp)
{
    const std::string b1 = path + ".1";
    const std::string b2 = path + ".2";
    struct stat s1 {};
    struct stat s2 {};
    const bool has1 = exists(b1, s1);
    const bool has2 = exists(b2, s2);
    std::string backup = b1;
    if (has1 && has2) {
        backup = olderChange(s2, s1) ? b2 : b1;
    } else if (has1) {
        backup = b2;
    }
    int err = makeBackup(path, backup);
    if (err != 0) {
        ::unlink(temp.c_str());
        raiseFileError("cannot rename old Krb5 configuration file", err);
    }
    if (renameFile(temp, path) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        raiseFileError("cannot rename Krb5 configuration file", err);
    }
    syncDirectoryOf(path);
}

}  // namespace vexo
