"""scripts/check-layout run on small fixture trees, as a user runs it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layout")
FIXTURES = os.path.join(HERE, "fixtures")

# case -> (exit status, lines printed)
CASES = {
    "clean": (0, [
        "check-layout: 2 components, 5 files, no violation",
    ]),
    "transitive_ok": (0, [
        "check-layout: 3 components, 5 files, no violation",
    ]),
    "source_outside": (1, [
        "check-layout: vexo_wire lists runtime/helper.cpp, outside its folder wire/",
    ]),
    "undeclared_include": (1, [
        "check-layout: wire/dn.cpp:7 includes net/inet.h: vexo_wire does not depend on vexo_net",
    ]),
    "cycle": (1, [
        "check-layout: dependency cycle: vexo_net -> vexo_wire -> vexo_runtime -> vexo_net",
    ]),
    "shared_folder": (1, [
        "check-layout: vexo_clock and vexo_runtime share folder runtime: one folder per component",
        "check-layout: vexo_codec's folder wire/codec lies inside vexo_wire's folder wire: "
        "one folder per component",
    ]),
}


def run(source, build, *extra):
    # Through this interpreter: a version manager's shim may not be on PATH under CTest.
    return subprocess.run([sys.executable, SCRIPT, "--source", source, "--build", build, *extra],
                          capture_output=True, text=True, timeout=60)


def run_case(case, *extra):
    root = os.path.join(FIXTURES, case)
    return run(root, os.path.join(root, "build"), *extra)


class FixtureTest(unittest.TestCase):
    def test_cases(self):
        for case, (status, lines) in CASES.items():
            with self.subTest(case=case):
                result = run_case(case)
                self.assertEqual(result.stdout.splitlines(), lines)
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.returncode, status)

    def test_dot_writes_one_node_per_component_and_the_direct_edges(self):
        with tempfile.TemporaryDirectory() as tmp:
            dot = os.path.join(tmp, "layout.dot")
            result = run_case("transitive_ok", "--dot", dot)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(dot, encoding="utf-8") as f:
                self.assertEqual(f.read(), "\n".join([
                    "digraph components {",
                    '  "vexo_net" [label="vexo_net\\nnet/"];',
                    '  "vexo_runtime" [label="vexo_runtime\\nruntime/"];',
                    '  "vexo_wire" [label="vexo_wire\\nwire/"];',
                    '  "vexo_net" -> "vexo_wire";',
                    '  "vexo_wire" -> "vexo_runtime";',
                    "}",
                    "",
                ]))

    def test_script_is_executable(self):
        self.assertTrue(os.access(SCRIPT, os.X_OK))


class ComponentsFileTest(unittest.TestCase):
    """Copies of the clean fixture with components.tsv rewritten."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.source = os.path.join(tmp.name, "src")
        shutil.copytree(os.path.join(FIXTURES, "clean"), self.source)
        self.build = os.path.join(self.source, "build")
        self.tsv = os.path.join(self.build, "layout", "components.tsv")

    def write_tsv(self, *rows):
        with open(self.tsv, "w", encoding="utf-8") as f:
            f.write("".join(row + "\n" for row in rows))

    def test_generated_and_absolute_sources_in_the_folder_pass(self):
        generated = os.path.join(self.build, "generated", "wire", "table.cpp")
        netbuf = os.path.join(self.source, "wire", "netbuf.cpp")
        self.write_tsv("vexo_runtime\truntime\t\truntime/log.cpp",
                       f"vexo_wire\twire\tvexo_runtime\t{netbuf};{generated}")
        result = run(self.source, self.build)
        self.assertEqual(result.stdout, "check-layout: 2 components, 5 files, no violation\n")
        self.assertEqual(result.returncode, 0)

    def test_absolute_source_in_another_folder_is_named_relative(self):
        log = os.path.join(self.source, "runtime", "log.cpp")
        self.write_tsv("vexo_runtime\truntime\t\t", f"vexo_wire\twire\tvexo_runtime\t{log}")
        result = run(self.source, self.build)
        self.assertEqual(result.stdout,
                         "check-layout: vexo_wire lists runtime/log.cpp, outside its folder wire/\n")
        self.assertEqual(result.returncode, 1)

    def test_missing_folder_is_a_violation(self):
        self.write_tsv("vexo_runtime\truntime\t\t", "vexo_base\tbase\tvexo_runtime\t")
        result = run(self.source, self.build)
        self.assertEqual(result.stdout, "check-layout: vexo_base's folder base does not exist\n")
        self.assertEqual(result.returncode, 1)

    def test_missing_file_exits_2(self):
        os.remove(self.tsv)
        result = run(self.source, self.build)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         f"check-layout: cannot read {os.path.realpath(self.tsv)}: "
                         "No such file or directory (configure the build first)\n")
        self.assertEqual(result.returncode, 2)

    def test_malformed_lines_exit_2(self):
        cases = [
            (["# comment", "vexo_runtime\truntime\t\truntime/log.cpp", "vexo_wire\twire"],
             "3: malformed line: expected 4 tab-separated fields, found 2"),
            (["vexo_runtime\t../runtime\t\t"],
             "1: malformed line: needs a target name and a folder inside the source tree"),
            (["vexo_runtime\truntime\t\t", "vexo_runtime\twire\t\t"],
             "2: vexo_runtime is listed twice"),
        ]
        for rows, error in cases:
            with self.subTest(error=error):
                self.write_tsv(*rows)
                result = run(self.source, self.build)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"check-layout: {os.path.realpath(self.tsv)}:{error}\n")
                self.assertEqual(result.returncode, 2)

if __name__ == "__main__":
    unittest.main()
