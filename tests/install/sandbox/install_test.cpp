// The deliverables as an administrator installs and enables them: the root
// README's `cmake --install` into a staging root and for real, the enable
// commands taken from the deliverables' READMEs and run as written, Debian's
// setcifsacl/getcifsacl and the i386 loader over the installed plug-ins, and
// scripts/package's .deb through dpkg. Each case runs in a Sandbox with its
// own /usr, /etc and /var, so nothing reaches the machine.
#include "dirapi_standin.h"
#include "tests/lrpc2/support/ploverd_standin.h"
#include "tests/support/build_paths.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexo::test::Sandbox;

// One expected path. expectedLine turns a row into text, and describe builds the same text from
// the disk, so a difference shows up as a readable line. Which fields count depends on `kind`: a
// link has no mode or ELF check, a file no target.
struct Installed {
    const char* path;
    const char* kind;  // "file" or "link"
    mode_t mode;       // of a file
    const char* link;  // target of a link
    const char* elf;   // "ELF64 x86-64", "ELF32 i386", or "-" for no ELF file
};

// ELF files are stripped; everything is root's.
const Installed kInstalled[] = {
    {"/usr/bin/hostprobe", "file", 0755, "", "ELF64 x86-64"},
    {"/usr/bin/logbeacon", "file", 0755, "", "ELF64 x86-64"},
    {"/usr/lib/x86_64-linux-gnu/cifs-utils/libkarvex.so", "file", 0644, "", "ELF64 x86-64"},
    {"/usr/lib32/libnss_skaldrin32.so", "file", 0644, "", "ELF32 i386"},
    {"/usr/lib32/libnss_skaldrin.so.2", "link", 0, "libnss_skaldrin32.so", "-"},
    {"/usr/share/doc/tolvenor/changelog.gz", "file", 0644, "", "-"},
    {"/usr/share/doc/tolvenor/copyright", "file", 0644, "", "-"},
    {"/usr/share/lintian/overrides/tolvenor", "file", 0644, "", "-"},
    {"/usr/share/tolvenor/bin/nscdrestart.sh", "file", 0755, "", "-"},
    {"/usr/share/tolvenor/bin/samba_info.sh", "file", 0755, "", "-"},
    {"/usr/share/tolvenor/scripts/AutoEdit.pm", "file", 0644, "", "-"},
    {"/usr/share/tolvenor/scripts/PamStack.pm", "file", 0644, "", "-"},
    {"/usr/share/tolvenor/scripts/autoedit_default_apparmor.pl", "file", 0755, "", "-"},
    {"/usr/share/tolvenor/scripts/autoedit_default_nscd.pl", "file", 0755, "", "-"},
    {"/usr/share/tolvenor/scripts/autoedit_default_nss.pl", "file", 0755, "", "-"},
    {"/usr/share/tolvenor/scripts/autoedit_default_pam.pl", "file", 0755, "", "-"},
    {"/usr/share/tolvenor/scripts/autoedit_default_slapd.pl", "file", 0755, "", "-"},
    {"/usr/share/tolvenor/scripts/restore_default_pam.pl", "file", 0755, "", "-"},
};

// The file name carries the version, so it changes together with kVersions and the Version field
// in the package test.
const char* const kDeb = "tolvenor_5.6.1_amd64.deb";
const char* const kKarvex = "/usr/lib/x86_64-linux-gnu/cifs-utils/libkarvex.so";

struct VersionRow {
    const char* program;
    const char* out;
};

// The whole standard output is compared, newline included. hostprobe puts its own name before the
// product's, while logbeacon prints only the product's.
const VersionRow kVersions[] = {
    {"/usr/bin/hostprobe", "hostprobe (tolvenor 5.6.1-330)\n"},
    {"/usr/bin/logbeacon", "tolvenor 5.6.1-330\n"},
};

struct Outcome {
    int status = -1;  // exit status, 128 + signal, or -1 when it could not run
    bool timedOut = false;
    std::string out;
    std::string err;
    std::string all() const
    {
        return "[status " + std::to_string(status) + (timedOut ? ", killed at the deadline" : "") + "]\n" + out + err;
    }
};

// Runs argv (argv[0] a path) in `cwd` with a plain environment plus `env`;
// its process group is killed at the deadline.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            const std::string& cwd = "/", std::chrono::seconds deadline = 120s)
{
    Outcome result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program. Its copies on descriptors
    // 1 and 2, made by dup2, don't inherit the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    const pid_t pid = ::fork();
    // The child leads a process group of its own, so that a kill at the deadline also reaches what
    // a shell has started. On errors it leaves through _exit, which runs none of the parent's exit
    // handlers and flushes none of its copied buffers.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // A program that asks a question reads end of file instead of waiting for input until the
        // deadline.
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        // As in a shell, 126 and 127 tell a failed start from the program's own status: 126 for
        // the directory, 127 for execve.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        // Nothing is inherited from the test's environment, so a DESTDIR or locale set outside
        // can't change a result.
        std::vector<std::string> all = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "HOME=/root"};
        all.insert(all.end(), env.begin(), env.end());
        // The pointers refer to the strings in `all`. They are gathered once that vector is
        // complete, because a later push_back could move the strings.
        std::vector<char*> envp;
        for (auto& e : all)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    const auto end = std::chrono::steady_clock::now() + deadline;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    };
    // Both pipes are watched together. Reading one to its end first could block for good, with the
    // child stuck on the other, full pipe.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // After a failed fork there is no child, so the loop is skipped and the status stays at -1.
    while (open > 0 && pid > 0) {
        if (left() <= 0) {
            result.timedOut = true;
            break;
        }
        // Each wait ends after a second or at the deadline, whichever comes first: with 300 ms
        // left it waits 300 ms.
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left(), 1000)));
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only POLLHUP, without POLLIN. It still has to be read,
            // since the read of 0 bytes is what ends this stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[8192];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other stream can go on
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    if (pid < 0)
        return result;
    int status = 0;
    // A program can close its outputs and still run on, so the end of both streams doesn't prove
    // that it has exited. It is polled every 10 ms until the same deadline, and then its group is
    // killed and the child collected.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (result.timedOut || left() <= 0) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child killed by SIGKILL (9) is reported as 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The working directory comes before the environment here, the other way round from run. The
// deadline is run's default of 120 seconds.
Outcome shell(const std::string& command, const std::string& cwd = "/", const std::vector<std::string>& env = {})
{
    return run({"/bin/sh", "-c", command}, env, cwd);
}

// A file that can't be opened gives an empty string and no error, so callers see it as an empty
// file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The return type must be void for the ASSERT macros. A failure ends only this function, and the
// calling test runs on with the failure recorded.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing first writes out the buffer, so that a full disk, for instance, shows in the check
    // below.
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    // The mode is set explicitly because the one given at creation is cut down by the umask, and
    // an existing file would keep its old one.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Sorting makes two lists comparable whatever order a directory walk or a package listing gave
// them. The parameter is a copy, so the caller's list keeps its order. Duplicates stay and would
// show up as a difference.
std::string joined(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    std::string text;
    for (const auto& i : items)
        text += i + "\n";
    return text;
}

// The code blocks of a Markdown text: fenced ones, and runs of lines
// indented by four blanks that follow a blank line; without the indent.
std::vector<std::string> codeBlocks(const std::string& markdown)
{
    std::vector<std::string> blocks;
    std::string block;
    // `afterBlank` starts as true, so a text may open with an indented block.
    bool fenced = false, indented = false, afterBlank = true;
    auto finish = [&] {
        // Empty blocks are dropped. Because of this, finish can be called at every fence, whether
        // or not a block was open.
        if (!block.empty())
            blocks.push_back(block);
        block.clear();
    };
    for (const std::string& line : lines(markdown)) {
        const bool blank = line.find_first_not_of(" \t") == std::string::npos;
        // A fence counts only at the start of a line, and a language name after it is ignored. An
        // opening fence first closes a running indented block, and a closing one stores the fenced
        // text.
        if (line.rfind("```", 0) == 0) {
            finish();
            fenced = !fenced;
            indented = false;
            afterBlank = false;
            continue;
        }
        // Inside a fence, blank and indented lines are taken as they are.
        if (fenced) {
            block += line + "\n";
            continue;
        }
        // A line indented by four within a paragraph isn't code, hence the blank line needed
        // before the first one. A blank line also ends the block, so two indented commands with an
        // empty line between them become two blocks.
        if (line.rfind("    ", 0) == 0 && !blank && (indented || afterBlank)) {
            indented = true;
            block += line.substr(4) + "\n";
            continue;
        }
        if (indented)
            finish();
        indented = false;
        afterBlank = blank;
    }
    // Stores a block that runs to the end of the text.
    finish();
    return blocks;
}

// A block without the indentation all its lines share (a block inside a
// list item keeps the item's).
std::string dedented(const std::string& block)
{
    // The smallest indent of any line that isn't blank is removed from every line: indents of 2
    // and 4 become 0 and 2. When all lines are blank it stays at npos, and each line becomes
    // empty.
    size_t common = std::string::npos;
    for (const std::string& line : lines(block))
        if (line.find_first_not_of(' ') != std::string::npos)
            common = std::min(common, line.find_first_not_of(' '));
    std::string out;
    for (const std::string& line : lines(block))
        out += (line.size() > common ? line.substr(common) : std::string()) + "\n";
    return out;
}

// The one code block of a README (path from the source root) whose first
// line begins with `start`.
std::string readmeBlock(const std::string& readme, const std::string& start)
{
    std::vector<std::string> found;
    for (const auto& b : codeBlocks(readFile(std::string(INSTALL_SOURCE_DIR) + "/" + readme)))
        if (dedented(b).rfind(start, 0) == 0)
            found.push_back(dedented(b));
    // More than one match fails too, since it would be unclear which command the README means.
    EXPECT_EQ(found.size(), 1u) << readme << ": code blocks beginning with \"" << start << "\"";
    // "false" is a command that fails with status 1, so a missing block also fails the caller's
    // status check when it is run.
    return found.empty() ? std::string("false") : found.front();
}

// The root README's install command, run where `build` is this build tree.
Outcome installAsReadme(const std::vector<std::string>& env = {})
{
    const std::string command = readmeBlock("README.md", "cmake --install");
    fs::create_directories("/tmp/checkout");
    // remove deletes a link from an earlier call, not the build tree it points to. Without this
    // the new link couldn't be created.
    fs::remove("/tmp/checkout/build");
    fs::create_directory_symlink(INSTALL_BUILD_DIR, "/tmp/checkout/build");
    return shell(command, "/tmp/checkout", env);
}

struct ElfFacts {
    std::string kind = "-";
    bool stripped = false;
};

// One body serves both ELF classes, whose headers have the same field names but different sizes.
// The headers are read in the machine's own byte order.
template <class Ehdr, class Shdr>
ElfFacts sectionFacts(const std::string& bytes, const std::string& kind)
{
    ElfFacts facts;
    facts.kind = kind;
    Ehdr header;
    if (bytes.size() < sizeof header)
        return {kind + " (short)", false};
    // The headers are copied out because nothing guarantees that they are aligned within the
    // string.
    std::memcpy(&header, bytes.data(), sizeof header);
    const size_t count = header.e_shnum;
    // Offsets come from the file itself, so the whole section table has to lie within the bytes
    // read before any entry is used. A file that doesn't pass is described in words, which matches
    // no expected line.
    if (header.e_shoff == 0 || header.e_shstrndx >= count ||
        header.e_shoff + count * sizeof(Shdr) > bytes.size())
        return {kind + " (no section table)", false};
    auto section = [&](size_t i) {
        Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + i * sizeof(Shdr), sizeof s);
        return s;
    };
    // Sections name themselves by an offset into this string table, so it has to be found first.
    const Shdr names = section(header.e_shstrndx);
    // A file counts as stripped until a symbol table or a debug section turns up. `.dynsym`
    // doesn't count against it, since strip leaves the dynamic symbols that loading needs.
    facts.stripped = true;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = names.sh_offset + section(i).sh_name;
        if (at >= bytes.size())
            continue;
        // The length is limited by the end of the file, in case the name has no terminating NUL.
        const std::string name(bytes.data() + at, strnlen(bytes.data() + at, bytes.size() - at));
        if (name == ".symtab" || name.rfind(".debug", 0) == 0)
            facts.stripped = false;
    }
    return facts;
}

ElfFacts elfFacts(const std::string& path)
{
    const std::string bytes = readFile(path);
    // Files shorter than a 64-bit header, 64 bytes, count as no ELF file, as do empty, missing and
    // unreadable ones. The default "-" is what the table holds for scripts and documents.
    if (bytes.size() < sizeof(Elf64_Ehdr) || bytes.compare(0, SELFMAG, ELFMAG) != 0)
        return {};
    uint16_t machine = 0;
    // The machine field follows the 16 identification bytes and the 2-byte type in both classes,
    // so the 64-bit offset also fits a 32-bit file, and the class can be looked at later.
    std::memcpy(&machine, bytes.data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
    const std::string arch = machine == EM_X86_64 ? "x86-64" : machine == EM_386 ? "i386" : "other";
    if (bytes[EI_CLASS] == ELFCLASS64)
        return sectionFacts<Elf64_Ehdr, Elf64_Shdr>(bytes, "ELF64 " + arch);
    if (bytes[EI_CLASS] == ELFCLASS32)
        return sectionFacts<Elf32_Ehdr, Elf32_Shdr>(bytes, "ELF32 " + arch);
    return {"ELF of unknown class", false};
}

std::string octal(mode_t mode)
{
    // The mask drops the file type bits, so a regular file's st_mode of 0100644 becomes "0644".
    // Setuid, setgid and sticky bits stay visible as the first digit.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// One table line: "path link -> target", or
// "path file MODE OWNER ELF-KIND stripped|not stripped".
std::string expectedLine(const Installed& e)
{
    // Compared as strings, because == on two const char pointers would compare addresses.
    if (std::string(e.kind) == "link")
        return std::string(e.path) + " link -> " + e.link;
    std::string line = std::string(e.path) + " file " + octal(e.mode) + " 0:0 " + e.elf;
    if (std::string(e.elf) != "-")
        line += " stripped";
    return line;
}

// The same line for what lies at root + path.
std::string describe(const std::string& root, const std::string& path)
{
    const std::string full = root + path;
    struct stat st{};
    // lstat looks at the link itself, so a link is described by its target text even when that
    // target doesn't exist.
    if (::lstat(full.c_str(), &st) != 0)
        return path + " missing";
    // The target is reported as it is stored, not resolved, so a relative link must be relative in
    // the table too.
    if (S_ISLNK(st.st_mode))
        return path + " link -> " + fs::read_symlink(full).string();
    if (!S_ISREG(st.st_mode))
        return path + " neither file nor link";
    const ElfFacts elf = elfFacts(full);
    std::string line = path + " file " + octal(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " " + elf.kind;
    if (elf.kind != "-")
        line += elf.stripped ? " stripped" : " not stripped";
    return line;
}

// Every table check compares against this text: stagedTable for a staging root and installedTable
// for the real paths.
std::string expectedTable()
{
    std::vector<std::string> out;
    for (const auto& e : kInstalled)
        out.push_back(expectedLine(e));
    return joined(out);
}

// Everything but directories below a staging root, as table lines.
std::string stagedTable(const std::string& root)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The entry's own type decides here. A link to a directory is therefore listed as a link
        // and not skipped.
        if (fs::is_directory(entry.symlink_status()))
            continue;
        // Cutting off the root turns "/tmp/stage/usr/bin/hostprobe" into the path used in the
        // table. `root` must come without a trailing slash.
        out.push_back(describe(root, entry.path().string().substr(root.size())));
    }
    return joined(out);
}

// The table's paths as they lie under "/".
std::string installedTable()
{
    // Only the table's own paths are looked up, since /usr is full of other packages' files. An
    // extra installed file therefore doesn't show here, whereas stagedTable would list it.
    std::vector<std::string> out;
    for (const auto& e : kInstalled)
        out.push_back(describe("", e.path));
    return joined(out);
}

// What the sandbox's /etc holds over the host's (its overlay's upper
// layer): each entry with its type, mode, owner, size, time and link
// target. Changes others make to the host's /etc meanwhile (the lab's
// namespace files, an administrator) are not the install's.
std::string etcState()
{
    const std::string upper = Sandbox::upperLayerOf("/etc");
    EXPECT_FALSE(upper.empty()) << "no overlay over /etc";
    std::vector<std::string> out;
    // The upper layer also holds a marker for each deleted host file, so a removal changes the
    // result just as a new or rewritten file does.
    for (const auto& entry : fs::recursive_directory_iterator(upper, fs::directory_options::skip_permission_denied)) {
        struct stat st{};
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        // File contents aren't read. A rewrite with the same size still shows through the
        // modification time, which is taken down to the nanosecond.
        std::string line = "/etc" + entry.path().string().substr(upper.size()) + " " + std::to_string(st.st_mode) +
                           " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode))
            line += " -> " + fs::read_symlink(entry.path()).string();
        out.push_back(line);
    }
    return joined(out);
}

// Serves both the cmake and the dpkg installation, so the two are held to the same behaviour. It
// must run inside a sandbox where the files lie at their final paths.
void expectVersionsFromInstalledPaths()
{
    for (const auto& row : kVersions) {
        SCOPED_TRACE(row.program);
        const Outcome r = run({row.program, "-v"});
        EXPECT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.out, row.out) << r.all();
    }
    // The host configuration's scripts start from where they lie (the Perl
    // ones find their shared module beside them) and refuse an unknown
    // option with one line.
    for (const auto& e : kInstalled) {
        const std::string path = e.path;
        // samba_info.sh and the two .pm modules aren't started here; their presence and mode are
        // covered by the table.
        if (path.ends_with(".pl") || path.ends_with("nscdrestart.sh")) {
            SCOPED_TRACE(path);
            const Outcome r = run({path, "--no-such-option"});
            EXPECT_EQ(r.status, 1) << r.all();
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.all();
        }
    }
}

// A sandbox with its own /usr where the README's install command has run.
void inInstalledSandbox(const std::function<void()>& body)
{
    Sandbox sandbox;
    sandbox.overlay("/usr");
    sandbox.run([&] {
        const Outcome install = installAsReadme();
        ASSERT_EQ(install.status, 0) << install.all();
        body();
    });
}

std::mt19937& randomSource()
{
    // One generator for all tests, seeded once, so that words drawn one after the other differ.
    static std::mt19937 generator(std::random_device{}());
    return generator;
}

std::string randomWord(size_t length)
{
    // The distribution works on int because the standard doesn't allow char as its type.
    // Lower-case letters alone need no quoting in the commands and tables built from the words.
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string word;
    while (word.size() < length)
        word += static_cast<char>(letter(randomSource()));
    return word;
}

TEST(InstallRules, StagingRootHoldsExactlyTheTable)
{
    Sandbox sandbox;
    sandbox.overlay("/usr");
    sandbox.run([] {
        // cmake puts DESTDIR before each absolute path, so hostprobe lands in /tmp/stage/usr/bin.
        // The staging root starts empty, so whatever is found there came from the install.
        const Outcome install = installAsReadme({"DESTDIR=/tmp/stage"});
        ASSERT_EQ(install.status, 0) << install.all();
        EXPECT_EQ(stagedTable("/tmp/stage"), expectedTable()) << install.all();
    });
}

TEST(InstallRules, InstallLeavesEtcAloneAndTheProgramsRun)
{
    Sandbox sandbox;
    sandbox.overlay("/usr");
    sandbox.run([] {
        std::error_code ignored;
        // Taken away before the snapshot below, so that this removal isn't counted as a change by
        // the install. It also sets up the missing configuration that the log check relies on.
        fs::remove_all("/etc/tolvenor", ignored);
        const std::string etcBefore = etcState();
        const Outcome install = installAsReadme();
        ASSERT_EQ(install.status, 0) << install.all();
        EXPECT_EQ(etcState(), etcBefore) << "the install changed /etc";
        EXPECT_EQ(installedTable(), expectedTable());
        expectVersionsFromInstalledPaths();

        // Without the product's configuration every run says so to the auth
        // log (facility 4); an empty file silences it.
        const std::string complaint = "Unable to load property file: /etc/tolvenor/tolvenor.conf";
        auto complaints = [&] {
            std::vector<std::string> found;
            for (const std::string& d : Sandbox::syslog().drain())
                if (d.find(complaint) != std::string::npos)
                    found.push_back(d);
            return found;
        };
        // Throws away the messages from the runs inside expectVersionsFromInstalledPaths, so that
        // the count below belongs to a single run.
        complaints();
        run({"/usr/bin/logbeacon", "-v"});
        const std::vector<std::string> loud = complaints();
        ASSERT_EQ(loud.size(), 1u);
        // A syslog message starts with its priority in angle brackets, which is facility * 8 +
        // severity. From "<35>" the substring gives 35, and shifting right by 3 leaves 4.
        EXPECT_EQ(std::stoi(loud.front().substr(1)) >> 3, 4) << loud.front();
        // The silencing commands are the README's own, so the check fails when the document no
        // longer matches the program.
        const Outcome silence = shell(readmeBlock("logbeacon/README.md", "mkdir -p /etc/tolvenor"));
        ASSERT_EQ(silence.status, 0) << silence.all();
        run({"/usr/bin/logbeacon", "-v"});
        EXPECT_TRUE(complaints().empty());
    });
}

TEST(InstallRules, IdmapReadmeEnablesThePluginForCifsUtils)
{
    inInstalledSandbox([] {
        // The makers' libdirapi where the plug-in's RUNPATH looks, and a
        // directory with one user.
        const std::string user = "u" + randomWord(8);
        fs::create_directories("/usr/share/tolvenor/lib");
        fs::copy_file(INSTALL_DIRAPI64, "/usr/share/tolvenor/lib/libdirapi.so.0");
        // A single tab-separated row. The random name makes sure that a successful lookup was
        // answered from this table.
        writeFile(DIRAPI_STANDIN_TABLE, "Person\t" + user + "\t" + user + "\tS-1-5-21-1-2-3-1104\t5001\t5001\t1\n");
        writeFile(DIRAPI_STANDIN_CALL_LOG, "");
        writeFile("/tmp/plain", "plain\n");

        const Outcome enable = shell(readmeBlock("idmap/README.md", "update-alternatives --install"));
        ASSERT_EQ(enable.status, 0) << enable.all();
        // canonical follows the whole chain of links that update-alternatives sets up and yields
        // the file at its end.
        EXPECT_EQ(fs::canonical("/etc/cifs-utils/idmap-plugin").string(), kKarvex);

        // setcifsacl maps the ACE's name before it asks getxattr, which a
        // plain file refuses with 95.
        struct AclRow {
            std::string name;
            std::string seen;
        };
        // Neither command can succeed on a plain file, so the exit status says nothing and the
        // message decides. Error 95 shows that the name was mapped, and the other message that the
        // mapping itself failed.
        const AclRow rows[] = {
            {user, "getxattr error: 95"},
            {"nosuch", "build_cmdline_aces: Invalid SID (nosuch): object or attribute not found"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const Outcome set = run({"/usr/bin/setcifsacl", "-a", "ACL:" + row.name + ":ALLOWED/0/FULL", "/tmp/plain"});
            EXPECT_NE(set.all().find(row.seen), std::string::npos) << set.all();
        }
        // The call log proves that the answer came through the plug-in and its library, and not
        // from setcifsacl alone.
        const std::string calls = readFile(DIRAPI_STANDIN_CALL_LOG);
        EXPECT_NE(calls.find("kivLookupObjectByName(Person, " + user + ") = 0"), std::string::npos) << calls;
        // Emptied so that the session found below can only have been opened by getcifsacl.
        writeFile(DIRAPI_STANDIN_CALL_LOG, "");
        const Outcome get = run({"/usr/bin/getcifsacl", "/tmp/plain"});
        EXPECT_EQ(get.all().find("unable to initialize idmapping plugin"), std::string::npos) << get.all();
        EXPECT_NE(readFile(DIRAPI_STANDIN_CALL_LOG).find("kivSessionOpen(1, 21) = 0"), std::string::npos);

        const Outcome disable = shell(readmeBlock("idmap/README.md", "update-alternatives --remove"));
        EXPECT_EQ(disable.status, 0) << disable.all();
        std::error_code gone;
        // With the error code, canonical returns an empty path instead of throwing when the link
        // is gone. That passes, and so does a link to some other plug-in.
        EXPECT_NE(fs::canonical("/etc/cifs-utils/idmap-plugin", gone).string(), kKarvex);
    });
}

TEST(InstallRules, NssReadmeLineLetsTheI386LoaderFindTheModule)
{
    inInstalledSandbox([] {
        const std::string user = "u" + randomWord(8);
        const std::string uid = std::to_string(std::uniform_int_distribution<int>(20000, 59999)(randomSource()));
        // An empty executable is enough: the lookup below succeeds with it, and its absence is
        // tested at the end.
        writeFile("/usr/sbin/agentrix", "", 0755);
        if (fs::exists(INSTALL_DIRAPI32)) {
            fs::create_directories("/usr/share/tolvenor/lib32");
            fs::copy_file(INSTALL_DIRAPI32, "/usr/share/tolvenor/lib32/libdirapi.so");
        }

        // The README's passwd line in place of the machine's.
        const std::string passwdLine = readmeBlock("nss/README.md", "passwd:");
        std::string nsswitch;
        // Every other line of the file is kept in its order; only the passwd lines are dropped.
        for (const std::string& line : lines(readFile("/etc/nsswitch.conf")))
            if (line.rfind("passwd:", 0) != 0)
                nsswitch += line + "\n";
        writeFile("/etc/nsswitch.conf", passwdLine + nsswitch);

        fs::create_directories("/run/ploverd");
        lrpc2test::PloverdStandIn::Options options;
        options.socketPath = "/var/skaldrin/audit";
        options.workDir = "/run/ploverd";
        // User id and group id are the same random number, and the member list names the user
        // alone.
        options.users = user + ":pw" + randomWord(12) + ":" + uid + ":" + uid + ":G " + user + ":/home/" + user +
                        ":/bin/bash\n";
        // The daemon object lives to the end of the lambda and its request log keeps growing,
        // which is why the last checks compare it with an earlier copy.
        lrpc2test::PloverdStandIn daemon(options);
        ASSERT_TRUE(daemon.ready());

        // The loader is started with the client as its argument, so the 32-bit program runs
        // without the kernel having to find an i386 loader at its usual path.
        const Outcome found = run({INSTALL_RUN32, INSTALL_CLIENT32, "getpwnam", user});
        EXPECT_NE(found.out.find("rc=0 errno=0 found=1\n"), std::string::npos) << found.all();
        EXPECT_NE(found.out.find("pw_name=" + user + "\n"), std::string::npos) << found.all();
        EXPECT_NE(found.out.find("pw_uid=" + uid + "\n"), std::string::npos) << found.all();
        // No wrapper shells on this host.
        EXPECT_NE(found.out.find("pw_shell=/bin/skaldrin\n"), std::string::npos) << found.all();
        const std::string requests = daemon.requests();
        EXPECT_NE(requests.find("NSSGetPasswdDataByName2[\"" + user + "\",False]"), std::string::npos) << requests;

        // 64-bit programs never load the 32-bit module.
        const Outcome getent = run({"/usr/bin/getent", "passwd", user});
        // getent ends with 2 when the key wasn't found in the database.
        EXPECT_EQ(getent.status, 2) << getent.all();

        // Without the agent program the module finds nobody and asks nobody.
        const std::string records = daemon.records();
        ASSERT_EQ(::unlink("/usr/sbin/agentrix"), 0);
        const Outcome absent = run({INSTALL_RUN32, INSTALL_CLIENT32, "getpwnam", user});
        EXPECT_NE(absent.out.find("rc=0 errno=0 found=0\n"), std::string::npos) << absent.all();
        EXPECT_EQ(daemon.requests(), requests);
        EXPECT_EQ(daemon.records(), records);
    });
}

// The control fields and member list of a package, as `dpkg-deb` shows them.
struct DebView {
    std::string files;  // non-directories, as table lines
    std::set<std::string> controlMembers;
};

// "-rwxr-xr-x root/root 123 2024-01-01 00:00 ./usr/bin/x" or
// "lrwxrwxrwx root/root 0 ... ./usr/lib32/a -> b" as a table line.
std::string debLine(const std::string& listing)
{
    std::istringstream in(listing);
    std::string perms, owner, size, date, time, path, arrow, target;
    in >> perms >> owner >> size >> date >> time >> path >> arrow >> target;
    // The listing starts each path with "./". Dropping the dot leaves the absolute path of the
    // table.
    path = path.substr(1);
    if (perms[0] == 'l')
        return path + " link -> " + target;
    // The nine permission letters are read from left to right as bits 8 to 0, so "-rwxr-xr-x"
    // gives 0755. Any letter other than a hyphen sets its bit.
    mode_t mode = 0;
    for (size_t i = 1; i < 10; ++i)
        if (perms[i] != '-')
            mode |= 1u << (9 - i);
    // The listing shows owner names and the table numbers. An owner other than root keeps its name
    // and so fails the comparison.
    const std::string ownerIds = owner == "root/root" ? "0:0" : owner;
    return path + " file " + octal(mode) + " " + ownerIds;
}

// A table line without its ELF facts, which the listing cannot show.
std::string withoutElf(const std::string& line)
{
    // Everything after the owner is cut: "file 0755 0:0 ELF64 x86-64 stripped" ends as "file 0755
    // 0:0". Link lines contain no owner and come back unchanged.
    const size_t owner = line.find(" 0:0 ");
    return owner == std::string::npos ? line : line.substr(0, owner + 4);
}

TEST(Package, DebHoldsTheTableAndInstallsAndRemovesCleanly)
{
    Sandbox sandbox;
    sandbox.overlay("/usr");
    sandbox.run([] {
        // The script gets ten minutes in place of run's two. Its standard output must be the path
        // of the package alone, as checked below, while messages belong on standard error.
        const Outcome package = run({std::string(INSTALL_SOURCE_DIR) + "/scripts/package", "--build", INSTALL_BUILD_DIR,
                                 "--out", "/tmp/package"},
                                {}, "/", 600s);
        ASSERT_EQ(package.status, 0) << package.all();
        const std::string deb = std::string("/tmp/package/") + kDeb;
        EXPECT_EQ(package.out, deb + "\n");
        // lintian's output is part of the script's; its errors fail the script.
        for (const std::string& line : lines(package.err))
            EXPECT_NE(line.rfind("E: ", 0), 0u) << line;

        std::vector<std::string> listed, expected;
        // Directories, marked by a leading "d", are left out because the table has none.
        for (const std::string& line : lines(run({"/usr/bin/dpkg-deb", "-c", deb}).out))
            if (!line.empty() && line[0] != 'd')
                listed.push_back(debLine(line));
        for (const auto& e : kInstalled)
            expected.push_back(withoutElf(expectedLine(e)));
        EXPECT_EQ(joined(listed), joined(expected));

        struct FieldRow {
            const char* field;
            const char* value;  // the whole value, or a part of it
            bool whole;
        };
        // Depends is checked in parts, as the minimum versions aren't fixed here. "libc6 (>= "
        // can't be satisfied by the libc6-i386 entry, where a hyphen follows "libc6".
        const FieldRow fields[] = {
            {"Package", "tolvenor", true},   {"Version", "5.6.1", true},
            {"Architecture", "amd64", true}, {"Depends", "libc6-i386 (>= ", false},
            {"Depends", "libc6 (>= ", false}, {"Depends", "libkrb5-3 ", false},
        };
        for (const auto& row : fields) {
            const Outcome field = run({"/usr/bin/dpkg-deb", "-f", deb, row.field});
            if (row.whole)
                EXPECT_EQ(field.out, std::string(row.value) + "\n") << row.field;
            else
                EXPECT_NE(field.out.find(row.value), std::string::npos) << row.field << ": " << field.out;
        }
        // No maintainer script, no conffile, no trigger.
        const Outcome control = run({"/usr/bin/dpkg-deb", "-e", deb, "/tmp/control"});
        ASSERT_EQ(control.status, 0) << control.all();
        std::vector<std::string> members;
        for (const auto& entry : fs::directory_iterator("/tmp/control"))
            members.push_back(entry.path().filename().string());
        EXPECT_EQ(joined(members), "control\nmd5sums\n");

        // Gathered before the installation, since afterwards shared directories such as /usr/bin
        // couldn't be told from those the package created. The walk goes from each file's
        // directory up to "/".
        std::set<std::string> existedBefore;
        for (const auto& e : kInstalled)
            for (fs::path p = fs::path(e.path).parent_path(); p != "/"; p = p.parent_path())
                if (fs::exists(p))
                    existedBefore.insert(p.string());
        const std::string etcBefore = etcState();

        const Outcome install = run({"/usr/bin/dpkg", "-i", deb}, {}, "/", 300s);
        ASSERT_EQ(install.status, 0) << install.all();
        EXPECT_EQ(etcState(), etcBefore) << "installing changed /etc";
        EXPECT_EQ(installedTable(), expectedTable());
        expectVersionsFromInstalledPaths();
        const Outcome owned = run({"/usr/bin/dpkg", "-L", "tolvenor"});
        ASSERT_EQ(owned.status, 0) << owned.all();
        // This list is saved while the package is installed, because dpkg can't give it after the
        // removal. It includes directories as well as files.
        const std::vector<std::string> ownedPaths = lines(owned.out);
        for (const auto& e : kInstalled)
            EXPECT_NE(std::find(ownedPaths.begin(), ownedPaths.end(), e.path), ownedPaths.end()) << e.path;

        const Outcome remove = run({"/usr/bin/dpkg", "-r", "tolvenor"}, {}, "/", 300s);
        ASSERT_EQ(remove.status, 0) << remove.all();
        EXPECT_EQ(etcState(), etcBefore) << "removing changed /etc";
        for (const std::string& path : ownedPaths) {
            struct stat st{};
            // dpkg lists the root directory as "/.". That entry and the directories that were
            // there before have to survive the removal; every other path must be gone.
            if (path.empty() || path == "/." || existedBefore.count(path))
                continue;
            EXPECT_NE(::lstat(path.c_str(), &st), 0) << path << " left behind";
        }
        // The package has no conffiles, so a plain removal leaves no entry from which dpkg could
        // list files.
        const Outcome after = run({"/usr/bin/dpkg", "-L", "tolvenor"});
        EXPECT_NE(after.status, 0) << after.all();

        // The root README's apt commands over the file where they expect it;
        // the administrator's "yes" to the removal comes from APT's settings.
        fs::create_directories("/tmp/checkout/build/package");
        // Here /tmp/checkout/build is a real directory, not the link that installAsReadme makes,
        // so the copy stays out of the build tree.
        fs::copy_file(deb, std::string("/tmp/checkout/build/package/") + kDeb);
        writeFile("/tmp/apt-yes.conf", "APT::Get::Assume-Yes \"true\";\n");
        const std::vector<std::string> yes = {"APT_CONFIG=/tmp/apt-yes.conf"};
        // The variable reaches apt through the shell's environment, so the README's command itself
        // runs unchanged.
        const Outcome aptInstall = shell(readmeBlock("README.md", "apt install "), "/tmp/checkout", yes);
        ASSERT_EQ(aptInstall.status, 0) << aptInstall.all();
        EXPECT_EQ(installedTable(), expectedTable());
        const Outcome aptRemove = shell(readmeBlock("README.md", "apt remove "), "/tmp/checkout", yes);
        ASSERT_EQ(aptRemove.status, 0) << aptRemove.all();
        for (const auto& e : kInstalled) {
            struct stat st{};
            EXPECT_NE(::lstat(e.path, &st), 0) << e.path << " left behind";
        }
        // Compared with the snapshot from before the first dpkg run, so neither of the two install
        // and remove rounds may leave a trace in /etc.
        EXPECT_EQ(etcState(), etcBefore) << "apt changed /etc";
    });
}

}  // namespace
