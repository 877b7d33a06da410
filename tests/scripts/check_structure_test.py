#!/usr/bin/env python3
"""scripts/check-structure on a small scratch tree: each kind of planted clock read, wait and web file is refused
with the rule and the file named, and what the rules allow passes. (The include and link rules read what a real
build did: check_structure_cmake_test.py plants targets in a configured copy of the tree.)
Usage: check_structure_test.py SOURCE_DIR"""
import contextlib
import importlib.machinery
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.realpath(
    os.path.join(os.path.dirname(__file__), "../.."))
CHECK = os.path.join(SOURCE, "scripts", "check-structure")

_loader = importlib.machinery.SourceFileLoader("check_structure", CHECK)
_spec = importlib.util.spec_from_loader("check_structure", _loader)
check = importlib.util.module_from_spec(_spec)
_loader.exec_module(check)

# What the scratch tree holds besides the planted files: the listed clock readers and sleepers (so that no list
# entry is stale) and the web configuration.
COPIED = sorted({f for f, _, _ in check.CLOCK_READS + check.WAITS}) + ["desktop/web/tsconfig.json"]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# (rule, planted file, its text, the line the refusal points at)
TIME_CASES = [
    ("clock-read", "engine/src/domain/planted.cpp",
     "using C = std::chrono::steady_clock;\nconst auto t = C::now();\n", 2),
    ("clock-read", "engine/src/domain/planted.cpp", "auto read = &std::chrono::steady_clock::now;\n", 1),
    ("clock-read", "desktop/src/backend/planted.cpp", "const auto t = std::chrono::steady_clock::\n    now();\n", 2),
    ("clock-read", "agent/core/planted.cpp",
     'const char* url = "http://host"; auto t = std::chrono::system_clock::now();\n', 1),
    ("clock-read", "common/planted.cpp", "std::time_t t;\nvoid f() { std::time(&t); }\n", 2),
    ("clock-read", "common/planted.cpp", "std::time_t t = time(nullptr);\n", 1),
    ("clock-read", "login/planted.cpp", "const auto c = std::clock();\n", 1),
    ("clock-read", "launcher/planted.cpp", "timespec ts;\nint r = timespec_get(&ts, TIME_UTC);\n", 2),
    ("clock-read", "desktop/src/shell/planted.cpp", "const gint64 t = g_get_monotonic_time();\n", 1),
    ("clock-read", "platform/paths/planted.hpp", "#define VD_NOW() std::chrono::steady_clock::now()\n", 1),
    ("sleep-wait", "engine/src/domain/planted.cpp", "void f() { std::this_thread::sleep_for(1s); }\n", 1),
    ("sleep-wait", "engine/src/domain/planted.cpp", "void f() {\n  cv.wait_for(lock, 1s, done);\n}\n", 2),
    ("sleep-wait", "desktop/src/backend/planted.cpp", "void f() { ::usleep(1000); }\n", 1),
    ("sleep-wait", "agent/core/planted.cpp", "void f() { sleep(1); }\n", 1),
    # A C library function named as a value can be called later: a pointer to it is a use.
    ("sleep-wait", "agent/core/planted.cpp", "void f() {\n  auto s = &sleep;\n  s(1);\n}\n", 2),
    ("clock-read", "common/planted.cpp", "std::time_t (*read_time)(std::time_t*) = time;\n", 1),
    ("clock-read", "common/planted.cpp", "auto read_time = &::time;\n", 1),
    ("sleep-wait", "login/planted.cpp", "void f(timespec t) { thrd_sleep(&t, nullptr); }\n", 1),
    # A wait for a descriptor or a signal with a limit other than "forever" or "not at all".
    ("sleep-wait", "engine/src/domain/planted.cpp", "int f(pollfd* p) { return ::poll(p, 1, 250); }\n", 1),
    ("sleep-wait", "engine/src/domain/planted.cpp", "int f(pollfd* p, int ms) { return poll(p, 1, ms); }\n", 1),
    ("sleep-wait", "desktop/src/backend/planted.cpp",
     "int f(fd_set* r, timeval* t) {\n  return select(4, r, nullptr, nullptr, t);\n}\n", 2),
    ("sleep-wait", "platform/paths/planted.cpp",
     "int f(int e, epoll_event* v) { return epoll_wait(e, v, 8, 1000); }\n", 1),
    ("sleep-wait", "common/planted.cpp",
     "int f(const sigset_t* s, const timespec* t) { return sigtimedwait(s, nullptr, t); }\n", 1),
    # A clock object's `now`, whatever it is called.
    ("clock-read", "engine/src/domain/planted.cpp", "std::chrono::steady_clock c;\nauto t = c.now();\n", 2),
    ("clock-read", "desktop/src/backend/planted.cpp", "void f(std::chrono::system_clock* clock) {\n  clock->now();\n}\n", 2),
    # A local or parameter named `time` hides the C library's `time` in its own scope only.
    ("clock-read", "common/planted.cpp",
     "int f() { int time = 2; return time; }\nstd::time_t g() { return time(nullptr); }\n", 2),
    ("clock-read", "common/planted.cpp", "void f(int time) { (void)time; }\nstd::time_t g() { return time(0); }\n", 2),
]
# Cases of several files: (rule, planted files, where the refusal points). A class of ours named like one of the
# standard's clocks does not hide the standard's `now`, in another file or its own.
TIME_CASES_ACROSS_FILES = [
    ("clock-read", [("engine/src/domain/planted_clock.hpp", "struct system_clock { static long now(); };\n"),
                    ("engine/src/domain/planted.cpp", "auto t = std::chrono::system_clock::now();\n")],
     "engine/src/domain/planted.cpp:1:"),
    ("clock-read", [("engine/src/domain/planted_clock.hpp",
                     "namespace vd { struct steady_clock { static long now(); }; }\n"),
                    ("engine/src/domain/planted.cpp",
                     "using namespace std::chrono;\nauto t = steady_clock::now();\n")],
     "engine/src/domain/planted.cpp:2:"),
    ("clock-read", [("engine/src/domain/planted.cpp",
                     "struct high_resolution_clock { static long now(); };\nauto t = high_resolution_clock::now();\n")],
     "engine/src/domain/planted.cpp:2:"),
    # A class of ours named Clock exempts the `Clock::now` only of the files that include it, never another
    # file's clock of that name.
    ("clock-read", [("engine/src/domain/planted_clock.hpp", "struct Clock { static long now(); };\n"),
                    ("engine/src/domain/planted_owner.hpp",
                     "#include <chrono>\nstruct Owner { using Clock = std::chrono::steady_clock; };\n"),
                    ("engine/src/domain/planted.cpp",
                     '#include "domain/planted_owner.hpp"\nauto t = Owner::Clock::now();\n')],
     "engine/src/domain/planted.cpp:2:"),
]
# A new read or wait in a file that is listed for others: (rule, file, what is added, the use it adds).
TIME_CASES_IN_LISTED_FILES = [
    ("sleep-wait", "login/starter.cpp", "\nvoid planted() { std::this_thread::sleep_for(std::chrono::seconds(1)); }\n",
     "sleep_for"),
    ("sleep-wait", "agent/core/serial_queue.cpp", "\nvoid planted(std::condition_variable& cv, std::unique_lock<std::mutex>& l)"
     " { cv.wait_until(l, std::chrono::steady_clock::time_point{}); }\n", "wait_until"),
    ("clock-read", "common/subprocess.cpp", "\nauto planted() { return Clock::now(); }\n", "Clock::now"),
]


class CheckStructure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="structure-")
        cls.root = os.path.join(cls.scratch.name, "tree")
        cls.build = os.path.join(cls.scratch.name, "build")
        os.makedirs(cls.build)
        # A Ninja build with no steps and no targets: the include and link rules have nothing to judge.
        with open(os.path.join(cls.build, "build.ninja"), "w", encoding="utf-8") as f:
            f.write("ninja_required_version = 1.5\n")
        with open(os.path.join(cls.build, "structure-targets.json"), "w", encoding="utf-8") as f:
            json.dump({"configuration": "Release", "targets": []}, f)
        for rel in COPIED:
            source, target = os.path.join(SOURCE, rel), os.path.join(cls.root, rel)
            if os.path.isdir(source):
                shutil.copytree(source, target, dirs_exist_ok=True)
            elif not os.path.exists(target):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(source, target)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @contextlib.contextmanager
    def planted(self):
        """Removes what a case planted when it ends, passed or failed."""
        try:
            yield
        finally:
            self.doCleanups()

    def here(self, text):
        return text.replace("{root}", self.root).replace("{build}", self.build)

    def plant(self, rel, text):
        """Writes a file of the scratch tree (or of its build folder, `{build}/...`) for the current case; a text
        "@<path>" is a copy of that file of the source tree."""
        rel = self.here(rel)
        text = read(os.path.join(SOURCE, text[1:])) if text.startswith("@") else self.here(text)
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        kept = read(path) if os.path.exists(path) else None
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

        def restore():
            if kept is None:
                os.remove(path)
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(kept)

        self.addCleanup(restore)

    def run_check(self):
        done = subprocess.run([sys.executable, CHECK, self.root, "--build", self.build], capture_output=True,
                              text=True, timeout=600)
        return done.returncode, done.stdout.splitlines()

    def assert_refused(self, rule, where, what=None):
        status, lines = self.run_check()
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines and all(line.startswith(f"{rule}: {where}") for line in lines), lines)
        if what:
            self.assertIn(what, lines[0])

    def test_the_scratch_tree_passes(self):
        self.assertEqual(self.run_check(), (0, []))

    def test_clock_reads_and_sleeps_are_found_by_tokens(self):
        for rule, rel, text, line in TIME_CASES:
            with self.subTest(rule=rule, text=text), self.planted():
                self.plant(rel, text)
                self.assert_refused(rule, f"{rel}:{line}:")
        for rule, files, where in TIME_CASES_ACROSS_FILES:
            with self.subTest(rule=rule, files=files), self.planted():
                for rel, text in files:
                    self.plant(rel, text)
                self.assert_refused(rule, where)

    def test_a_new_read_or_wait_in_a_listed_file_is_refused(self):
        for rule, rel, added, use in TIME_CASES_IN_LISTED_FILES:
            with self.subTest(file=rel, use=use), self.planted():
                self.plant(rel, read(os.path.join(SOURCE, rel)) + added)
                self.assert_refused(rule, f"{rel}:", f"{use} outside")

    def test_comments_strings_and_own_names_are_no_reads(self):
        self.plant("engine/src/domain/planted.cpp",
                   "// std::chrono::steady_clock::now() and sleep_for(1s) in a comment\n"
                   "/* time(nullptr) */ const char* a = \"std::chrono::steady_clock::now()\";\n"
                   "const char* b = R\"x(std::this_thread::sleep_for(1s) // )x\";\n"
                   "const int n = 1'000'000; const char c = '\\'';\n"
                   '#include "domain/planted_stamp.hpp"\nlong Stamp::now() { return 0; }\nlong d = Stamp::now();\n'
                   "struct Rest { void sleep(int); long clock(); };\nvoid g(Rest& r) { r.sleep(1); (void)r.clock(); }\n"
                   "long h(const std::function<long()>& clock) { return clock(); }\n"
                   "int i() { int time = 2; return time; }\nvoid sleep(int);\nvoid j() { sleep(1); }\n"
                   "void k() { vd::platform::effects().sleep(std::chrono::milliseconds(20)); }\n"
                   # Descriptor and signal waits for ever or not at all, and a poll of our own.
                   "int l(pollfd* p, fd_set* r) { return ::poll(p, 1, -1) + poll(p, 1, 0) + select(1, r, NULL, NULL, nullptr); }\n"
                   "struct Agent { void poll(); void m() { poll(); } };\n")
        # Our own classes and namespaces that define a `now` (reading the seam) are no clock reads.
        self.plant("engine/src/domain/planted_stamp.hpp", "struct Stamp { static long now(); };\n")
        self.plant("engine/src/domain/planted_b.cpp",
                   '#include "domain/planted_stamp.hpp"\n'
                   "namespace vd::backend { long now(); }\nlong d = vd::backend::now();\n"
                   "long e = vd::domain::Stamp::now();\n")
        self.assertEqual(self.run_check(), (0, []))

    def test_a_listed_file_that_no_longer_reads_or_waits_is_refused(self):
        cases = [("clock-read", "agent/core/serial_queue.cpp", "2 steady_clock::now listed as a clock read but 0"),
                 ("sleep-wait", "common/subprocess.cpp", "2 poll listed as a wait but 0")]
        for rule, rel, what in cases:
            with self.subTest(file=rel), self.planted():
                self.plant(rel, "// nothing of time any more\n")
                status, lines = self.run_check()
                self.assertEqual(status, 1, lines)
                self.assertIn(f"{rule}: {rel}: {what}", "\n".join(lines))
        # One of two listed waits gone.
        with self.planted():
            text = read(os.path.join(SOURCE, "common/subprocess.cpp"))
            at = text.rindex("::poll(")
            self.plant("common/subprocess.cpp", text[:at] + "(void)" + text[at + len("::poll"):])
            self.assert_refused("sleep-wait", "common/subprocess.cpp: 2 poll listed as a wait but 1")

    def test_typescript_files_outside_the_tsconfig_are_refused(self):
        config = json.loads(read(os.path.join(self.root, "desktop/web/tsconfig.json")))
        cases = [
            # A page of a folder the tsconfig lists, but excluded; a page of a folder it does not list; a
            # build configuration beside the tsconfig.
            ("desktop/web/bench/planted.bench.tsx", {**config, "exclude": ["bench/planted.bench.tsx"]}),
            ("desktop/web/pages/planted.ts", config),
            ("desktop/web/planted.config.ts", config),
        ]
        for rel, used in cases:
            with self.subTest(file=rel), self.planted():
                self.plant("desktop/web/tsconfig.json", json.dumps(used))
                self.plant(rel, "export {};\n")
                self.assert_refused("web-typecheck", f"{rel}:")


if __name__ == "__main__":
    unittest.main(verbosity=2)
