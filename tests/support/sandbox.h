// A private view of the machine for tests that touch fixed paths.
//
//   TEST(Example, BodyReadsItsSeed)
//   {
//       const std::string seen = buildPath("tests/example/seen");  // kept: the host's
//       Sandbox().seed("/etc/tolvenor/tolvenor.conf", "[main]\n").run([&] {
//           // /etc, /var, /tmp, /run and /dev are the sandbox's own here.
//           EXPECT_EQ(::access("/etc/tolvenor/tolvenor.conf", R_OK), 0);
//           std::ofstream(seen) << "ran\n";
//       });
//       if (!Sandbox::isRoot())
//           return;  // run() skipped the test: the body never ran
//       EXPECT_TRUE(std::filesystem::remove(seen));
//   }
//
// The body runs in a forked child: a failure it records fails the test,
// but a value it sets (a flag, a count, a string) never reaches the
// caller, whose copy stays as it was; to see from the test what the body
// did, let it write a file in a tree the sandbox keeps (as `seen` above)
// or check its outcome inside. Without root run() skips the test ("needs
// root") and returns at once, having run nothing: checks after run() need
// a root check of their own, or they judge a body that never ran. A
// refusal (below) fails the test and runs nothing either.
//
// run() forks a child that enters a new mount namespace and lays, before
// the body runs:
//   /etc, /var and any extra overlay()  copy-on-write overlays (the upper
//                                       layers live on a private tmpfs)
//   /tmp                                an empty tmpfs, mode 1777
//   /run                                an empty tmpfs
//   /dev                                a tmpfs with null zero full random
//                                       urandom tty bound from the real one,
//                                       a new devpts instance, /dev/shm and a
//                                       /dev/log datagram listener (syslog())
// "/var/tolvenor" and "/var/vorantis", the product's data and work trees,
// start absent (seeds may create them). With privateNetwork() it also gets
// a network namespace with only lo up.
// The checkout, the build tree and any tree given to keep() stay the
// host's, at their own paths (and where links along them lead), under every
// mount the sandbox lays (a checkout under /tmp or /var/tmp is there as
// outside); none may lie inside the product's trees, and keep() takes only
// absolute trees in the checkout or under /tmp, /var/tmp, /run and
// /dev/shm, by the path written and where its links lead (a ".." taken
// after the link before it, as the mounts take it). A sandbox refuses to
// lay itself, saying why in one line on standard error, when the checkout
// or the build tree lies in a product tree or is (or holds) a directory it
// covers whole, or /usr. A test program started from a directory outside
// the checkout runs its body from its own directory in the build tree.
// The names the body makes at the top of /tmp, /run, /dev/shm and /var/tmp
// must be listed in tests/support/sandbox-names (see sandbox_names.h).
// Nothing the body writes there reaches the host. A setup failure fails
// the test with the mount and its errno.
#pragma once

#include "tests/support/syslog_capture.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vexo::test {

class Sandbox {
public:
    Sandbox() = default;

    // A file created after the mounts (parents are created 0755, root).
    Sandbox& seed(const std::string& path, const std::string& content, mode_t mode = 0644, uid_t uid = 0,
                  gid_t gid = 0);
    // A directory created after the mounts, with its parents.
    Sandbox& seedDir(const std::string& path, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0);
    // The /etc/krb5.conf, hosts and resolv.conf this process sees, as seeds:
    // in a lab's network namespace they are bound over /etc, and the /etc
    // overlay would show the host's files instead.
    Sandbox& seedNetworkFiles();
    // A symbolic link created after the mounts.
    Sandbox& seedLink(const std::string& path, const std::string& target);
    // Runs the body as uid/gid 65534 (nobody/nogroup) once everything is laid.
    Sandbox& runAsNobody();
    // Runs the body as uid/gid (no supplementary groups) once everything is
    // laid; runAsNobody() is runAs(65534, 65534).
    Sandbox& runAs(uid_t uid, gid_t gid);
    // A host name of the sandbox's own (private UTS namespace).
    Sandbox& hostname(const std::string& name);
    // A network namespace of the sandbox's own: only lo, up, so servers the
    // test starts on 127.0.0.0/8 are reachable and nothing else is.
    Sandbox& privateNetwork();
    // One more copy-on-write overlay over an existing directory.
    Sandbox& overlay(const std::string& dir);
    // One more tree of the host kept at its own path under the sandbox's
    // mounts, so that what the body writes there is seen outside: a tree
    // of the checkout, or a scratch tree under /tmp, /var/tmp, /run or
    // /dev/shm, named by an absolute path (anything else is refused).
    Sandbox& keep(const std::string& dir);
    // The build's locate-module directory (vexo_locate.so alone) bound
    // read-only over the Kerberos library's plug-in directory, so libkrb5
    // in the body loads our module and no other. Fails the test when either
    // directory is missing.
    Sandbox& locateModule();

    // Runs `body` in the sandbox and waits for it (see runInChild).
    void run(const std::function<void()>& body);
    // Lays the sandbox for this process itself, without a fork: for a
    // program whose fixtures need the private view from their construction
    // on (tests/support/sandboxed_program.h). The view lasts as long as the
    // process. False, with the failure recorded, when a step fails.
    bool enter();

    // The "/dev/log" listener of the running sandbox (inside the body only).
    static SyslogCapture& syslog();
    // Whether `path` lies in one of the host's trees the running sandbox
    // kept under its mounts (the checkout among them, when it stands under
    // one): a body that lists what it changed under /tmp, /run or /var
    // passes over those, which other tests write.
    static bool isHostTree(const std::string& path);
    // For a program that entered its sandbox (enter()): fails the current
    // test for each name made at the top of /tmp, /run, /dev/shm or /var/tmp
    // that tests/support/sandbox-names does not list. run() checks this
    // itself once the body is done.
    static void expectListedNames();
    // The upper layer of the running sandbox's overlay over `dir` ("/etc",
    // "/var" or one given to overlay()): what the body changed there, and
    // nothing that others change in the host's directory meanwhile. "" for
    // a directory the sandbox does not overlay.
    static std::string upperLayerOf(const std::string& dir);

    static bool isRoot();

private:
    struct Seed {
        enum Kind { File, Dir, Link } kind;
        std::string path;
        std::string content;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    // Fails the test, before anything is laid, for a tree that may not be
    // kept, the checkout's among them.
    bool refusesTrees() const;
    static bool refusesCheckout();
    bool setUp();
    bool layMounts();
    std::vector<std::string> keptTrees() const;

    std::vector<Seed> seeds_;
    std::vector<std::string> overlays_;
    std::vector<std::string> kept_;
    std::string hostname_;
    bool dropIds_ = false;
    uid_t runUid_ = 65534;
    gid_t runGid_ = 65534;
    bool privateNetwork_ = false;
    bool locateModule_ = false;
};

}  // namespace vexo::test
