#!/usr/bin/env python3
"""One CTest suite over several build trees, for scripts/test in CI mode.

    ci-suite.py [--unit-as=USER:HOME] OUT_DIR NAME=LIST.json [NAME=LIST.json ...]

Each LIST.json is what `ctest --show-only=json-v1` printed for one tree with
that tree's label filter. OUT_DIR/CTestTestfile.cmake gets every listed test
as "NAME:test", with its command, working directory and properties, so that
one `ctest --test-dir OUT_DIR` schedules the trees together: a test that runs
alone (RUN_SERIAL) is alone across all of them, a resource lock is one lock,
and a test that waits leaves its processor to the other trees' tests.
Test names, and the fixtures and dependencies that name tests, are
prefixed per tree; resource locks are not (they name things on the host).
A test that two trees list (a threads test runs under both sanitizers)
gets a lock of its own name as well: its copies never run at once, since
both would use the same files, ports and names of the host.

The tests that a tree runs alone (RUN_SERIAL: they time waits or races)
hold the lock "serial" here instead and, like the lab's peer tests (lock
"lab"), run at the processors' normal priority; every other test runs at
lower priority (nice 10). Other tests' load then cannot stretch the waits
of those that time themselves, while the processors stay busy beside them:
waiting for each to run with nothing beside it left all but one processor
idle for minutes on a small machine.

With --unit-as, every test labelled `unit` runs as the account USER (its
uid and group and no other groups, an ordinary account's search path,
HOME the directory given, which must be absolute, USER and LOGNAME its
name): unit tests are the ones an ordinary user runs, so one that needs
root's powers fails here instead of passing for root alone.
"""

import json
import os
import pwd
import subprocess
import sys

# Properties that name tests or fixtures of the same tree.
PREFIXED = {"DEPENDS", "FIXTURES_SETUP", "FIXTURES_CLEANUP", "FIXTURES_REQUIRED"}
# Locks whose holders keep the normal priority.
PRIORITY_LOCKS = {"lab", "serial"}
LOW_PRIORITY = ["nice", "-n", "10"]


def quote(text):
    """A CMake quoted argument."""
    text = str(text)
    for a, b in (("\\", "\\\\"), ('"', '\\"'), ("$", "\\$"), ("\n", "\\n")):
        text = text.replace(a, b)
    return '"' + text + '"'


def value_text(name, value, tree):
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if isinstance(value, list):
        items = [tree + ":" + str(v) if name in PREFIXED else str(v) for v in value]
        # A list is one argument with its items joined by ";".
        return quote(";".join(items))
    return quote(value)


# The search path of an ordinary account on Debian.
ACCOUNT_PATH = "/usr/local/bin:/usr/bin:/bin"
# Run as the account: for each program it cannot run, that program and the
# one of the same name in its own search path (empty when there is none).
UNREACHABLE = 'for p; do [ -x "$p" ] || printf "%s\\t%s\\n" "$p" "$(command -v "${p##*/}")"; done'


class Account:
    """The account of --unit-as=USER:HOME and how a test runs as it."""

    def __init__(self, spec):
        name, _, home = spec.partition(":")
        entry = pwd.getpwnam(name)
        # Each test runs in a working directory of its own: a relative home
        # would name no directory.
        if entry.pw_uid == 0 or not os.path.isabs(home):
            raise ValueError("--unit-as needs an account other than root and an absolute home directory: " + spec)
        self.become = ["setpriv", "--reuid=%d" % entry.pw_uid, "--regid=%d" % entry.pw_gid, "--clear-groups"]
        self.prefix = self.become + ["env", "PATH=" + ACCOUNT_PATH, "HOME=" + home, "USER=" + name,
                                     "LOGNAME=" + name]
        self.replacement = {}

    def find(self, programs):
        """Programs that ctest found in the runner's search path but the
        account cannot run (a runner's own Python under its home) are taken
        from the account's search path instead, by the same name."""
        found = subprocess.run(self.become + ["sh", "-c", UNREACHABLE, "sh"] + sorted(set(programs)),
                               env={"PATH": ACCOUNT_PATH}, capture_output=True, text=True, check=True)
        for line in found.stdout.splitlines():
            program, _, other = line.partition("\t")
            if other:
                self.replacement[program] = other

    def command(self, command):
        return self.prefix + [self.replacement.get(command[0], command[0])] + command[1:]


def runs_as_account(test):
    return "unit" in {prop["name"]: prop["value"] for prop in test.get("properties", [])}.get("LABELS", [])


def main(argv):
    account = None
    if len(argv) > 1 and argv[1].startswith("--unit-as="):
        account = Account(argv[1][len("--unit-as="):])
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out_dir = argv[1]
    lines = ["# Made by scripts/lib/ci-suite.py; every run of scripts/test in CI mode makes it anew."]
    count = 0
    trees = []
    for spec in argv[2:]:
        tree, _, path = spec.partition("=")
        with open(path, encoding="utf-8") as handle:
            trees.append((tree, json.load(handle).get("tests", [])))
    seen = {}
    for _, tests in trees:
        for test in tests:
            seen[test["name"]] = seen.get(test["name"], 0) + 1
    if account:
        account.find(test["command"][0] for _, tests in trees for test in tests
                     if test.get("command") and runs_as_account(test))
    for tree, tests in trees:
        for test in tests:
            name = tree + ":" + test["name"]
            command = test.get("command") or []
            if not command:
                # A test without a command (its program was not built) fails,
                # as it would in its own tree.
                command = ["/bin/false"]
            properties = {prop["name"]: prop["value"] for prop in test.get("properties", [])}
            locks = list(properties.get("RESOURCE_LOCK", []))
            if properties.pop("RUN_SERIAL", False):
                locks.append("serial")
            if account and runs_as_account(test):
                command = account.command(command)
            if not PRIORITY_LOCKS.intersection(locks):
                command = LOW_PRIORITY + command
            if seen[test["name"]] > 1:
                locks.append("test " + test["name"])
            if locks:
                properties["RESOURCE_LOCK"] = locks
            lines.append("add_test(" + " ".join(quote(word) for word in [name] + command) + ")")
            props = []
            for prop_name, value in properties.items():
                props.append(prop_name)
                props.append(value_text(prop_name, value, tree))
            if props:
                lines.append("set_tests_properties(" + quote(name) + " PROPERTIES " + " ".join(props) + ")")
            count += 1
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "CTestTestfile.cmake"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")
    print(count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
