#!/usr/bin/env python3
"""The structure rules on build files: a copy of the tree, configured with a small target planted in the desktop,
platform or common floor, whose CMake lines link or include what the floor may not use. Links outside the floor
fail the configuration (cmake/vd_structure.cmake); forced includes, precompiled headers and files the build writes
are refused by scripts/check-structure on the planted target's units. What the rules allow passes both.
Usage: check_structure_cmake_test.py SOURCE_DIR"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.realpath(
    os.path.join(os.path.dirname(__file__), "../.."))
ENGINE_HEADER = "engine/src/cli/parser.hpp"

# Each floor's planted target: (folder, target, source file, the line that adds the folder to the build or None).
# common/ compiles every .cpp below it into vd_common, so its planted source is a .cc.
PLANTED = {
    "desktop": ("desktop/src/planted", "desktop_planted", "planted.cpp", ("desktop/CMakeLists.txt",
                                                                           "add_subdirectory(src/planted)\n")),
    "platform": ("platform/planted", "vd_platform_planted", "planted.cpp", None),
    "common": ("common/planted", "vd_common_planted", "planted.cc", ("common/CMakeLists.txt",
                                                                     "add_subdirectory(planted)\n")),
}
ENGINE = f"includes {ENGINE_HEADER}"

# (floor, the planted target's further CMake lines, its source, the files planted beside it, what the
# configuration says, or None when it passes)
LINK_CASES = [
    ("desktop", "target_link_libraries(desktop_planted PRIVATE $<LINK_ONLY:vd_bootstrap>)",
     "desktop-link: desktop/src/planted/CMakeLists.txt: target desktop_planted links vd_bootstrap"),
    ("desktop", "target_link_libraries(desktop_planted PUBLIC vd_bootstrap)", "links vd_bootstrap"),
    # An engine library that the desktop's listed ones link, but that is not listed itself.
    ("desktop", "target_link_libraries(desktop_planted PRIVATE $<TARGET_FILE:vd_adapters_storage>)",
     "links vd_adapters_storage"),
    ("desktop", "target_link_options(desktop_planted INTERFACE\n"
                "  -Wl,--whole-archive,${PROJECT_BINARY_DIR}/engine/src/bootstrap/libvd_bootstrap.a,--no-whole-archive)",
     "links vd_bootstrap"),
    ("desktop", "target_sources(desktop_planted PRIVATE $<TARGET_OBJECTS:vd_bootstrap>)", "links vd_bootstrap"),
    ("platform", "target_link_libraries(vd_platform_planted PRIVATE vd_cli)",
     "platform-link: platform/planted/CMakeLists.txt: target vd_platform_planted links vd_cli"),
    ("common", "target_link_libraries(vd_common_planted PUBLIC vd_platform_paths)",
     "common-link: common/planted/CMakeLists.txt: target vd_common_planted links vd_platform_paths"),
]
LINKS_ALLOWED = [
    ("desktop", "target_link_libraries(desktop_planted PRIVATE desktop_api desktop_backend_core vd_cli vd_agent_core\n"
                "  $<LINK_ONLY:vd_adapters_calendar> vd_common vd_platform_paths vd_platform_audio Threads::Threads)"),
    ("platform", "target_link_libraries(vd_platform_planted PRIVATE vd_platform_effects vd_common Threads::Threads)"),
    ("common", "target_link_libraries(vd_common_planted PRIVATE vd_common OpenSSL::Crypto)"),
]

COPY_ENGINE_HEADER = (f"configure_file(${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} "
                      "${CMAKE_CURRENT_BINARY_DIR}/copied/cli/parser.hpp COPYONLY)\n"
                      "target_include_directories({target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/copied)")
# (floor, CMake lines, source, files planted beside it, Ninja outputs built first, the refusal's beginning, what it
# says); {target} is the planted target.
INCLUDE_CASES = [
    ("desktop", f"target_compile_options(desktop_planted PRIVATE -include ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})",
     "int planted();\n", {}, [], "desktop-include: ", f"{ENGINE} (forced by `-include"),
    ("desktop", f"target_precompile_headers(desktop_planted PRIVATE ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})",
     "int planted();\n", {}, [], "desktop-include: ", ENGINE),
    ("platform", f"target_precompile_headers(vd_platform_planted PRIVATE ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})",
     "int planted();\n", {}, [], "platform-include: ", ENGINE),
    ("desktop", COPY_ENGINE_HEADER, '#include "cli/parser.hpp"\n', {}, [],
     "desktop-include: desktop/src/planted/planted.cpp: includes ", f"(a copy of {ENGINE_HEADER})"),
    ("common", COPY_ENGINE_HEADER, '#include "cli/parser.hpp"\n', {}, [],
     "common-include: common/planted/planted.cc: includes ", f"(a copy of {ENGINE_HEADER})"),
    # Copied by a build step that names the engine header as its input.
    ("desktop", "add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/made/cli/parser.hpp\n"
                f"  COMMAND ${{CMAKE_COMMAND}} -E copy ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} "
                "${CMAKE_CURRENT_BINARY_DIR}/made/cli/parser.hpp\n"
                f"  DEPENDS ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})\n"
                "target_sources(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/made/cli/parser.hpp)\n"
                "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/made)",
     '#include "cli/parser.hpp"\n', {}, ["desktop/src/planted/made/cli/parser.hpp"],
     "desktop-include: desktop/src/planted/planted.cpp: includes ", f"(made from {ENGINE_HEADER})"),
    # Written at configure time by a command that leaves no record of what it copied.
    ("desktop", f"file(COPY ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} DESTINATION ${{CMAKE_CURRENT_BINARY_DIR}}/copied/cli)\n"
                "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/copied)",
     '#include "cli/parser.hpp"\n', {}, [],
     "desktop-include: desktop/src/planted/planted.cpp: includes ", "(written at configure time from no file of"),
]
INCLUDES_ALLOWED = [
    # A header configured from the desktop's own template, a precompiled header of the desktop's own and of the
    # standard library, and a forced include of the shared toolkit.
    ("desktop", "configure_file(planted.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/planted.hpp @ONLY)\n"
                "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)\n"
                "target_precompile_headers(desktop_planted PRIVATE <vector> ${CMAKE_CURRENT_SOURCE_DIR}/own.hpp)\n"
                "target_compile_options(desktop_planted PRIVATE -include ${PROJECT_SOURCE_DIR}/common/result.hpp)",
     '#include "planted.hpp"\n', {"own.hpp": "#pragma once\nint own();\n",
                                  "planted.hpp.in": "#pragma once\nconstexpr const char* kName = \"@PROJECT_NAME@\";\n"}),
    ("platform", "target_precompile_headers(vd_platform_planted PRIVATE ${PROJECT_SOURCE_DIR}/common/result.hpp)",
     "int planted();\n", {}),
]


def copy_tree(source, target):
    def ignored(folder, names):
        top = os.path.realpath(folder) == source
        return [n for n in names if n in ("node_modules", ".git", ".cache") or (top and n.startswith("build"))]
    shutil.copytree(source, target, symlinks=True, ignore=ignored)


class CheckStructureOnBuildFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="structure-cmake-")
        cls.root = os.path.join(cls.scratch.name, "tree")
        cls.build = os.path.join(cls.scratch.name, "build")
        copy_tree(SOURCE, cls.root)
        for floor, (folder, target, source, added) in PLANTED.items():
            if added:
                with open(os.path.join(cls.root, added[0]), "a", encoding="utf-8") as f:
                    f.write(added[1])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def plant(self, floor, lines, source="int planted();\n", files=None):
        """The floor's planted target with `lines` after its add_library, and its folder's files."""
        folder, target, name, _ = PLANTED[floor]
        for other in PLANTED.values():
            shutil.rmtree(os.path.join(self.root, other[0]), ignore_errors=True)
        for other_floor, (other_folder, other_target, other_name, _) in PLANTED.items():
            os.makedirs(os.path.join(self.root, other_folder))
            text = f"add_library({other_target} STATIC {other_name})\n"
            if other_floor == floor:
                text += lines.replace("{target}", target) + "\n"
            with open(os.path.join(self.root, other_folder, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                f.write(text)
            with open(os.path.join(self.root, other_folder, other_name), "w", encoding="utf-8") as f:
                f.write(source if other_floor == floor else "int planted();\n")
        for rel, text in (files or {}).items():
            with open(os.path.join(self.root, folder, rel), "w", encoding="utf-8") as f:
                f.write(text)
        return target

    def configure(self):
        done = subprocess.run(["cmake", "-S", self.root, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                               "-DVD_BUILD_TESTS=OFF", "-DVD_BUILD_BENCH=OFF"], capture_output=True, text=True,
                              timeout=600)
        # CMake wraps its messages: one line per message is what a reader greps.
        return done.returncode, " ".join(done.stderr.split())

    def check(self, target, outputs=()):
        """scripts/check-structure on the planted target's units only: the rest of the copy is not built."""
        if outputs:
            subprocess.run(["ninja", "-C", self.build, *outputs], check=True, capture_output=True, timeout=600)
        database = os.path.join(self.build, "compile_commands.json")
        with open(database, encoding="utf-8") as f:
            entries = [e for e in json.load(f) if f"/CMakeFiles/{target}.dir/" in e.get("output", e["command"])]
        self.assertTrue(entries, target)
        with open(database, "w", encoding="utf-8") as f:
            json.dump(entries, f)
        done = subprocess.run([sys.executable, os.path.join(self.root, "scripts", "check-structure"), self.root,
                               "--build", self.build], capture_output=True, text=True, timeout=600)
        return done.returncode, done.stdout.splitlines()

    def test_links_outside_the_floor_fail_the_configuration(self):
        for floor, lines, what in LINK_CASES:
            with self.subTest(floor=floor, lines=lines):
                self.plant(floor, lines)
                status, said = self.configure()
                self.assertNotEqual(status, 0, said)
                self.assertIn(what, said)

    def test_links_the_floor_may_use_configure(self):
        for floor, lines in LINKS_ALLOWED:
            with self.subTest(floor=floor, lines=lines):
                self.plant(floor, lines)
                status, said = self.configure()
                self.assertEqual(status, 0, said)

    def test_forced_and_written_includes_are_judged(self):
        for floor, lines, source, files, outputs, where, what in INCLUDE_CASES:
            with self.subTest(floor=floor, lines=lines):
                target = self.plant(floor, lines, source, files)
                status, said = self.configure()
                self.assertEqual(status, 0, said)
                status, lines_out = self.check(target, outputs)
                self.assertEqual(status, 1, lines_out)
                self.assertTrue(all(line.startswith(where) for line in lines_out), lines_out)
                self.assertTrue(any(what in line for line in lines_out), lines_out)

    def test_includes_the_floor_may_use_pass(self):
        for floor, lines, source, files in INCLUDES_ALLOWED:
            with self.subTest(floor=floor, lines=lines):
                target = self.plant(floor, lines, source, files)
                status, said = self.configure()
                self.assertEqual(status, 0, said)
                self.assertEqual(self.check(target), (0, []))


if __name__ == "__main__":
    unittest.main(verbosity=2)
