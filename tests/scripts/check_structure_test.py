#!/usr/bin/env python3
"""scripts/check-structure on a small scratch tree: each kind of planted file is refused with the rule and the file
named, and what the rules allow passes. The include rules ask the compiler with the real build's flags: a planted
unit is compiled with the flags of a real unit of its floor, its source-tree folders moved to the scratch tree.
Usage: check_structure_test.py SOURCE_DIR BUILD_DIR"""
import contextlib
import importlib.machinery
import importlib.util
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.realpath(
    os.path.join(os.path.dirname(__file__), "../.."))
BUILD = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
CHECK = os.path.join(SOURCE, "scripts", "check-structure")

_loader = importlib.machinery.SourceFileLoader("check_structure", CHECK)
_spec = importlib.util.spec_from_loader("check_structure", _loader)
check = importlib.util.module_from_spec(_spec)
_loader.exec_module(check)

# A real unit of each floor's target, whose flags a planted unit of the floor is compiled with.
FLOOR_TARGETS = {"desktop": "desktop_backend.dir", "platform": "vd_platform_paths.dir", "common": "vd_common.dir"}
# What the scratch tree holds besides the planted files: the shared toolkit (which platform units read from
# the tree itself), the listed clock readers and sleepers (so that no list entry is stale), an engine header that
# pulls in only the standard library, and the web configuration.
ENGINE_HEADER = "engine/src/cli/parser.hpp"
COPIED = ["common", "platform"] + sorted({f for f, _, _ in check.CLOCK_READS + check.WAITS}) + [
    ENGINE_HEADER, "desktop/web/tsconfig.json"]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def real_entries():
    with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    found = {}
    for floor, target in FLOOR_TARGETS.items():
        found[floor] = next(e for e in entries if f"/CMakeFiles/{target}/" in check.unit_output(e)
                            and check.inside(check.unit_output(e), floor))
    return found


ENGINE = f"includes {ENGINE_HEADER}"
# (floor, rule, planted files (the first is the unit), the file the refusal names, what it says[, the unit's extra
# flags, in which {root} and {build} stand for the scratch tree and its build folder])
INCLUDE_CASES = [
    ("desktop", "desktop-include", [("desktop/src/backend/core/planted.cpp",
                                     '#include "../../engine/src/cli/parser.hpp"\n')],
     "desktop/src/backend/core/planted.cpp", ENGINE),
    ("desktop", "desktop-include", [("desktop/src/backend/core/planted.cpp",
                                     "#include <../../engine/src/cli/parser.hpp>\n")],
     "desktop/src/backend/core/planted.cpp", ENGINE),
    ("desktop", "desktop-include", [("desktop/src/shell/planted.cpp",
                                     '#define VD_HEADER "../../engine/src/cli/parser.hpp"\n#include VD_HEADER\n')],
     "desktop/src/shell/planted.cpp", ENGINE),
    # A .cxx unit reading an .ipp that reads the engine header: the .ipp is named, and the unit it came in.
    ("desktop", "desktop-include", [("desktop/src/shell/planted.cxx", '#include "shell/planted.ipp"\n'),
                                    ("desktop/src/shell/planted.ipp",
                                     '#include "../../engine/src/cli/parser.hpp"\n')],
     "desktop/src/shell/planted.ipp", ENGINE),
    ("desktop", "desktop-include", [("desktop/src/backend/build/planted.cpp",
                                     '#include "../../engine/src/cli/parser.hpp"\n')],
     "desktop/src/backend/build/planted.cpp", ENGINE),
    ("desktop", "desktop-include", [("desktop/src/dist/planted.cpp",
                                     '#include "../../engine/src/cli/parser.hpp"\n')],
     "desktop/src/dist/planted.cpp", ENGINE),
    # A header the compiler cannot find with the desktop's flags.
    ("desktop", "desktop-include", [("desktop/src/backend/planted.cpp", '#include "config/settings.hpp"\n')],
     "desktop/src/backend/planted.cpp:1:", "config/settings.hpp: No such file"),
    ("platform", "platform-include", [("platform/paths/planted.cpp", f'#include "{ENGINE_HEADER}"\n')],
     "platform/paths/planted.cpp", ENGINE),
    ("common", "common-include", [("common/planted.cpp", '#include "platform/paths/planted.hpp"\n'),
                                  ("platform/paths/planted.hpp", "#pragma once\n")],
     "common/planted.cpp", "includes platform/paths/planted.hpp"),
    # Forced in by the command (GCC's -H lists no forced include): a flag of the target, in both spellings.
    ("desktop", "desktop-include", [("desktop/src/backend/planted.cpp", "int planted();\n")],
     "desktop/src/backend/planted.cpp", ENGINE, ["-include", "{root}/" + ENGINE_HEADER]),
    ("platform", "platform-include", [("platform/paths/planted.cpp", "int planted();\n")],
     "platform/paths/planted.cpp", ENGINE, ["--include={root}/" + ENGINE_HEADER]),
    ("desktop", "desktop-include", [("desktop/src/backend/planted.cpp", "int planted();\n")],
     "desktop/src/backend/planted.cpp", ENGINE, ["-imacros", "{root}/" + ENGINE_HEADER]),
    # A precompiled-header list in the build tree, forced in, that names the engine header.
    ("desktop", "desktop-include", [("desktop/src/backend/planted.cpp", "int planted();\n"),
                                    ("{build}/desktop/src/backend/CMakeFiles/planted.dir/cmake_pch.hxx",
                                     '/* generated by CMake */\n#pragma GCC system_header\n#ifdef __cplusplus\n'
                                     '#include "{root}/' + ENGINE_HEADER + '"\n#endif // __cplusplus\n')],
     "{build}/desktop/src/backend/CMakeFiles/planted.dir/cmake_pch.hxx", ENGINE,
     ["-include", "{build}/desktop/src/backend/CMakeFiles/planted.dir/cmake_pch.hxx"]),
    # An engine header copied into the floor's part of the build tree, which no step of the build makes.
    ("desktop", "desktop-include", [("desktop/src/backend/planted.cpp", '#include "planted/parser.hpp"\n'),
                                    ("{build}/desktop/src/backend/planted/parser.hpp", "@" + ENGINE_HEADER)],
     "desktop/src/backend/planted.cpp", "written at configure time from no file of desktop/",
     ["-I{build}/desktop/src/backend"]),
    ("common", "common-include", [("common/planted.cpp", '#include "planted/parser.hpp"\n'),
                                  ("{build}/common/planted/parser.hpp", "@" + ENGINE_HEADER)],
     "common/planted.cpp", "which does not count as a file of common/", ["-I{build}/common"]),
]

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
        # A Ninja build with no steps: a file planted in the build folder is one no step made.
        with open(os.path.join(cls.build, "build.ninja"), "w", encoding="utf-8") as f:
            f.write("ninja_required_version = 1.5\n")
        for rel in COPIED:
            source, target = os.path.join(SOURCE, rel), os.path.join(cls.root, rel)
            if os.path.isdir(source):
                shutil.copytree(source, target, dirs_exist_ok=True)
            elif not os.path.exists(target):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(source, target)
        cls.templates = real_entries()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.units = []
        self.write_database()

    @contextlib.contextmanager
    def planted(self):
        """Removes what a case planted when it ends, passed or failed."""
        try:
            yield
        finally:
            self.doCleanups()
            self.units = []
            self.write_database()

    def write_database(self):
        with open(os.path.join(self.build, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(self.units, f)

    def moved(self, word):
        # A path of the source tree (not of the real build) in a flag, moved into the scratch tree.
        for flag in ("-I", "-iquote", "-isystem", ""):
            if word.startswith(flag):
                path = word[len(flag):]
                if path and check.inside(path, SOURCE) and not check.inside(path, BUILD):
                    return flag + os.path.join(self.root, os.path.relpath(path, SOURCE))
        return word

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

    def plant_unit(self, floor, rel, text, extra=()):
        """A file compiled as a unit of the floor's target, with that target's real flags (and `extra` ones)."""
        self.plant(rel, text)
        template = self.templates[floor]
        words = shlex.split(template["command"])
        out = []
        skip = False
        for word in words:
            if skip:
                skip = False
                continue
            if word in ("-o", "-c"):
                skip = True
                continue
            out.append(self.moved(word))
        output = os.path.join(os.path.dirname(check.unit_output(template)), os.path.basename(rel) + ".o")
        source = os.path.join(self.root, rel)
        self.units.append({"directory": template["directory"], "file": source,
                           "command": shlex.join(out + [self.here(w) for w in extra] + ["-o", output, "-c", source])})
        self.write_database()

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

    def test_includes_are_judged_by_what_the_compiler_reads(self):
        for floor, rule, files, where, what, *extra in INCLUDE_CASES:
            with self.subTest(file=files[-1][0], text=files[-1][1], flags=extra), self.planted():
                for rel, text in files[1:]:
                    self.plant(rel, text)
                self.plant_unit(floor, *files[0], *extra)
                self.assert_refused(rule, self.here(where), what)

    def test_a_link_to_an_engine_header_is_the_engine_header(self):
        link = os.path.join(self.root, "desktop/src/backend/core/parser.hpp")
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(os.path.join(self.root, ENGINE_HEADER), link)
        self.addCleanup(os.remove, link)
        self.plant_unit("desktop", "desktop/src/backend/planted.cpp", '#include "backend/core/parser.hpp"\n')
        self.assert_refused("desktop-include", "desktop/src/backend/planted.cpp", f"includes {ENGINE_HEADER}")

    def test_what_the_desktop_may_include_passes(self):
        self.plant("desktop/src/backend/core/planted.hpp", "#pragma once\n")
        self.plant_unit("desktop", "desktop/src/shell/planted.cpp",
                        '#include "backend/core/planted.hpp"\n#include "common/json.hpp"\n'
                        '#include "platform/effects/effects.hpp"\n#include "desktop_api/desktop_api.hpp"\n#include <vector>\n',
                        ["-include", "{root}/common/json.hpp"])
        self.plant_unit("platform", "platform/paths/planted.cpp",
                        '#include "common/json.hpp"\n#include "platform/effects/effects.hpp"\n')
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
                   "struct Stamp { static long now(); };\nlong Stamp::now() { return 0; }\nlong d = Stamp::now();\n"
                   "struct Rest { void sleep(int); long clock(); };\nvoid g(Rest& r) { r.sleep(1); (void)r.clock(); }\n"
                   "long h(const std::function<long()>& clock) { return clock(); }\n"
                   "int i() { int time = 2; return time; }\nvoid sleep(int);\nvoid j() { sleep(1); }\n"
                   "void k() { vd::platform::effects().sleep(std::chrono::milliseconds(20)); }\n")
        # Our own classes and namespaces that define a `now` (reading the seam) are no clock reads.
        self.plant("engine/src/domain/planted_b.cpp",
                   "namespace vd::backend { long now(); }\nlong d = vd::backend::now();\n"
                   "long e = vd::domain::Stamp::now();\n")
        self.assertEqual(self.run_check(), (0, []))

    def test_a_listed_file_that_no_longer_reads_or_waits_is_refused(self):
        cases = [("clock-read", "desktop/src/shell/shell_windows.cpp", "1 Clock::now listed as a clock read but 0"),
                 ("sleep-wait", "login/starter.cpp", "2 sleep_for listed as a wait but 0")]
        for rule, rel, what in cases:
            with self.subTest(file=rel), self.planted():
                self.plant(rel, "// nothing of time any more\n")
                self.assert_refused(rule, f"{rel}: {what}")
        # One of two listed waits gone.
        with self.planted():
            text = read(os.path.join(SOURCE, "login/starter.cpp"))
            at = text.rindex("std::this_thread::sleep_for(")
            self.plant("login/starter.cpp", text[:at] + "(void)" + text[at + len("std::this_thread::sleep_for"):])
            self.assert_refused("sleep-wait", "login/starter.cpp: 2 sleep_for listed as a wait but 1")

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
