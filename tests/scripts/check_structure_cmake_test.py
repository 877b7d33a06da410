#!/usr/bin/env python3
"""The structure rules on build files: a copy of the tree, configured with a small target planted in the desktop,
platform or common floor, whose CMake lines link or include what the floor may not use, each in one of the spellings
CMake and the toolchain accept. scripts/check-structure, run on the planted target, refuses each from what the
build does (the link command it generates, what the compiler recorded reading); what the rules allow passes.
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

BOOTSTRAP = "${PROJECT_BINARY_DIR}/engine/src/bootstrap"
# (floor, the planted target's further CMake lines, what the refusal says). The target is not built: its link
# command is read from the build graph.
LINK_CASES = [
    ("desktop", "target_link_libraries(desktop_planted PRIVATE $<LINK_ONLY:vd_bootstrap>)",
     "desktop-link: desktop/src/planted/CMakeLists.txt: target desktop_planted links vd_bootstrap, which is outside"),
    ("desktop", "target_link_libraries(desktop_planted PUBLIC vd_bootstrap)", "links vd_bootstrap"),
    ("desktop", "target_link_libraries(desktop_planted PRIVATE $<TARGET_FILE:vd_bootstrap>)", "links vd_bootstrap"),
    ("desktop", "target_link_options(desktop_planted INTERFACE\n"
                f"  -Wl,--whole-archive,{BOOTSTRAP}/libvd_bootstrap.a,--no-whole-archive)", "links vd_bootstrap"),
    ("desktop", "target_sources(desktop_planted PRIVATE $<TARGET_OBJECTS:vd_bootstrap>)", "links vd_bootstrap"),
    ("desktop", "add_library(planted_alias ALIAS vd_bootstrap)\n"
                "target_link_libraries(desktop_planted PRIVATE planted_alias)", "links vd_bootstrap"),
    ("desktop", "add_library(planted_imported STATIC IMPORTED)\n"
                f"set_target_properties(planted_imported PROPERTIES IMPORTED_LOCATION {BOOTSTRAP}/libvd_bootstrap.a)\n"
                "target_link_libraries(desktop_planted PRIVATE planted_imported)", "links vd_bootstrap"),
    ("desktop", "add_library(planted_carrier INTERFACE IMPORTED)\n"
                f"set_target_properties(planted_carrier PROPERTIES INTERFACE_LINK_LIBRARIES {BOOTSTRAP}/libvd_bootstrap.a)\n"
                "target_link_libraries(desktop_planted PRIVATE planted_carrier)", "links vd_bootstrap"),
    ("desktop", f"target_link_libraries(desktop_planted PRIVATE -L{BOOTSTRAP} -lvd_bootstrap)", "links vd_bootstrap"),
    ("desktop", f"target_link_libraries(desktop_planted PRIVATE -L{BOOTSTRAP})\n"
                "target_link_options(desktop_planted PUBLIC LINKER:-lvd_bootstrap)", "links vd_bootstrap"),
    ("desktop", "target_link_libraries(desktop_planted PRIVATE vd_$<1:boot>strap)", "links vd_bootstrap"),
    ("desktop", "cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL\n"
                "  target_link_libraries desktop_planted PRIVATE vd_bootstrap)", "links vd_bootstrap"),
    # A program of the desktop, judged on its own link command.
    ("desktop", "add_executable(desktop_planted_program planted.cpp)\n"
                "target_link_libraries(desktop_planted_program PRIVATE vd_bootstrap)",
     "target desktop_planted_program links vd_bootstrap"),
    # A target made once the table of targets is written: nothing says what it links.
    ("desktop", "cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL cmake_language DEFER DIRECTORY\n"
                "  ${PROJECT_SOURCE_DIR} CALL add_library desktop_late STATIC ${PROJECT_SOURCE_DIR}/desktop/src/planted/planted.cpp)",
     "the build makes target desktop_late, which structure-targets.json does not list"),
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


def made_by_a_step(depends):
    """An engine header copied into the build tree by a step whose declared inputs are `depends`."""
    return ("add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/made/cli/parser.hpp\n"
            f"  COMMAND ${{CMAKE_COMMAND}} -E copy ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} "
            "${CMAKE_CURRENT_BINARY_DIR}/made/cli/parser.hpp\n"
            f"  DEPENDS {depends})\n"
            "target_sources(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/made/cli/parser.hpp)\n"
            "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/made)")


# (floor, CMake lines, source, files planted beside it, the refusal's beginning, what it says); {target} is the
# planted target, which is built before the check.
INCLUDE_CASES = [
    ("desktop", f"target_compile_options(desktop_planted PRIVATE -include ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})",
     "int planted();\n", {}, "desktop-include: desktop/src/planted/planted.cpp: reads ", ENGINE_HEADER),
    ("desktop", f"target_compile_options(desktop_planted PRIVATE -Wp,-include,${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})",
     "int planted();\n", {}, "desktop-include: ", f"reads {ENGINE_HEADER}"),
    ("desktop", f"file(WRITE ${{CMAKE_CURRENT_BINARY_DIR}}/flags.rsp \"-include ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER}\")\n"
                "target_compile_options(desktop_planted PRIVATE @${CMAKE_CURRENT_BINARY_DIR}/flags.rsp)",
     "int planted();\n", {}, "desktop-include: ", f"reads {ENGINE_HEADER}"),
    ("desktop", f"target_precompile_headers(desktop_planted PRIVATE ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})",
     "int planted();\n", {}, "desktop-include: ", f"reads {ENGINE_HEADER}"),
    ("platform", f"target_precompile_headers(vd_platform_planted PRIVATE ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER})",
     "int planted();\n", {}, "platform-include: ", f"reads {ENGINE_HEADER}"),
    ("desktop", COPY_ENGINE_HEADER, '#include "cli/parser.hpp"\n', {},
     "desktop-include: desktop/src/planted/planted.cpp: reads ", f"(a copy of {ENGINE_HEADER})"),
    ("common", COPY_ENGINE_HEADER, '#include "cli/parser.hpp"\n', {},
     "common-include: common/planted/planted.cc: reads ", f"(a copy of {ENGINE_HEADER})"),
    # Copied by a build step that names the engine header as its input, or names only a desktop file or a
    # program of the system while its command copies the engine header.
    ("desktop", made_by_a_step(f"${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER}"), '#include "cli/parser.hpp"\n', {},
     "desktop-include: desktop/src/planted/planted.cpp: reads ", f"(made from {ENGINE_HEADER})"),
    ("desktop", made_by_a_step("${CMAKE_CURRENT_SOURCE_DIR}/own.hpp"), '#include "cli/parser.hpp"\n',
     {"own.hpp": "#pragma once\n"}, "desktop-include: ", f"(made from {ENGINE_HEADER})"),
    ("desktop", made_by_a_step("/bin/cp"), '#include "cli/parser.hpp"\n', {}, "desktop-include: ",
     f"(made from {ENGINE_HEADER})"),
    # Written at configure time: with no record of what it copied, or a template of the floor filled with an
    # engine header's text.
    ("desktop", f"file(COPY ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} DESTINATION ${{CMAKE_CURRENT_BINARY_DIR}}/copied/cli)\n"
                "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/copied)",
     '#include "cli/parser.hpp"\n', {}, "desktop-include: ", "(written at configure time from no template of"),
    ("desktop", f"file(READ ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} X)\n"
                "configure_file(planted.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/planted.hpp @ONLY)\n"
                "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)",
     '#include "planted.hpp"\n', {"planted.hpp.in": "@X@\n"}, "desktop-include: ",
     "(written at configure time from no template of"),
    # A target whose units the compile database leaves out.
    ("desktop", "set_target_properties(desktop_planted PROPERTIES EXPORT_COMPILE_COMMANDS OFF)",
     f'#include "../../../{ENGINE_HEADER}"\n', {}, "desktop-include: desktop/src/planted/planted.cpp: reads ",
     ENGINE_HEADER),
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
            # What an earlier case built or configured there, so that nothing of it is judged again.
            shutil.rmtree(os.path.join(self.build, other[0]), ignore_errors=True)
        shutil.rmtree(os.path.join(self.build, "elsewhere"), ignore_errors=True)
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

    def configure(self, elsewhere=False):
        """Configures the copy; `elsewhere` puts the desktop's planted folder's build in a folder of its own."""
        desktop = os.path.join(self.root, "desktop/CMakeLists.txt")
        with open(desktop, encoding="utf-8") as f:
            text = f.read()
        plain, moved = "add_subdirectory(src/planted)\n", "add_subdirectory(src/planted ${PROJECT_BINARY_DIR}/elsewhere)\n"
        with open(desktop, "w", encoding="utf-8") as f:
            f.write(text.replace(moved, plain).replace(plain, moved) if elsewhere else text.replace(moved, plain))
        done = subprocess.run(["cmake", "-S", self.root, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                               "-DVD_BUILD_TESTS=OFF", "-DVD_BUILD_BENCH=OFF"], capture_output=True, text=True,
                              timeout=600)
        return done.returncode, " ".join(done.stderr.split())

    def check(self, target, build=True):
        """scripts/check-structure on the planted target only (built first unless told), the rest of the copy
        unbuilt."""
        if build:
            subprocess.run(["ninja", "-C", self.build, target], check=True, capture_output=True, timeout=600)
        done = subprocess.run([sys.executable, os.path.join(self.root, "scripts", "check-structure"), self.root,
                               "--build", self.build, "--target", target], capture_output=True, text=True, timeout=600)
        return done.returncode, done.stdout.splitlines()

    def configured(self, floor, lines, source="int planted();\n", files=None, elsewhere=False):
        target = self.plant(floor, lines, source, files)
        status, said = self.configure(elsewhere)
        self.assertEqual(status, 0, said)
        return target

    def test_links_outside_the_floor_are_refused(self):
        for floor, lines, what in LINK_CASES:
            with self.subTest(floor=floor, lines=lines):
                target = self.configured(floor, lines)
                if "desktop_planted_program" in lines:
                    target = "desktop_planted_program"
                status, said = self.check(target, build=False)
                self.assertEqual(status, 1, said)
                self.assertTrue(any(what in line for line in said), said)

    def test_links_the_floor_may_use_pass(self):
        for floor, lines in LINKS_ALLOWED:
            with self.subTest(floor=floor, lines=lines):
                target = self.configured(floor, lines)
                status, said = self.check(target, build=False)
                self.assertEqual([line for line in said if "-link:" in line], [])
                # Not built, its unit has no record of what it read: refused until it is built.
                self.assertTrue(said and all("has no record of what its compiler read" in line for line in said), said)

    def test_forced_and_written_includes_are_judged(self):
        for floor, lines, source, files, where, what in INCLUDE_CASES:
            with self.subTest(floor=floor, lines=lines):
                target = self.configured(floor, lines, source, files)
                status, said = self.check(target)
                self.assertEqual(status, 1, said)
                self.assertTrue(all(line.startswith(where) for line in said), said)
                self.assertTrue(any(what in line for line in said), said)

    def test_units_are_judged_wherever_the_build_puts_them(self):
        target = self.configured("desktop", "", f'#include "../../../{ENGINE_HEADER}"\n', elsewhere=True)
        status, said = self.check(target)
        self.assertEqual(status, 1, said)
        self.assertTrue(said and all(line.startswith("desktop-include: desktop/src/planted/planted.cpp: reads "
                                                     + ENGINE_HEADER) for line in said), said)

    def test_includes_the_floor_may_use_pass(self):
        for floor, lines, source, files in INCLUDES_ALLOWED:
            with self.subTest(floor=floor, lines=lines):
                target = self.configured(floor, lines, source, files)
                status, said = self.check(target)
                self.assertEqual((status, said), (0, []), said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
