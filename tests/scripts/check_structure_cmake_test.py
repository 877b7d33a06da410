#!/usr/bin/env python3
"""The include and link rules on planted targets: a copy of the tree, configured once with a small target per case
planted in the desktop, platform or common floor, whose CMake lines link or include what the floor may not use, each
in one of the spellings CMake and the toolchain accept. scripts/check-structure, run on the planted targets, refuses
each from what the build does (the link command it generates, what the compiler recorded reading); what the rules
allow passes.
Usage: check_structure_cmake_test.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.realpath(
    os.path.join(os.path.dirname(__file__), "../.."))
ENGINE_HEADER = "engine/src/cli/parser.hpp"

# Each floor's planted folder, holding a folder per case: (folder, the name its targets start with, source file, the
# line that adds the folder to the build or None). common/ compiles every .cpp below it into vd_common, so its
# planted source is a .cc.
PLANTED = {
    "desktop": ("desktop/src/planted", "desktop_planted", "planted.cpp", ("desktop/CMakeLists.txt",
                                                                           "add_subdirectory(src/planted)\n")),
    "platform": ("platform/planted", "vd_platform_planted", "planted.cpp", None),
    "common": ("common/planted", "vd_common_planted", "planted.cc", ("common/CMakeLists.txt",
                                                                     "add_subdirectory(planted)\n")),
}

BOOTSTRAP = "${PROJECT_BINARY_DIR}/engine/src/bootstrap"
# (floor, the planted target's further CMake lines, what the refusal says). The target is not built: its link
# command is read from the build graph.
LINK_CASES = [
    ("desktop", "target_link_libraries(desktop_planted PRIVATE $<LINK_ONLY:vd_bootstrap>)",
     "desktop-link: {folder}/CMakeLists.txt: target {target} links vd_bootstrap, which is outside"),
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
    ("desktop", f'file(WRITE ${{CMAKE_CURRENT_BINARY_DIR}}/link.rsp "-L{BOOTSTRAP} -lvd_bootstrap")\n'
                "target_link_options(desktop_planted INTERFACE -Wl,@${CMAKE_CURRENT_BINARY_DIR}/link.rsp)",
     "links vd_bootstrap"),
    ("desktop", "cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL\n"
                "  target_link_libraries desktop_planted PRIVATE vd_bootstrap)", "links vd_bootstrap"),
    # A program of the desktop, judged on its own link command.
    ("desktop", "add_executable(desktop_planted_program planted.cpp)\n"
                "target_link_libraries(desktop_planted_program PRIVATE vd_bootstrap)",
     "target desktop_planted_program links vd_bootstrap", "desktop_planted_program"),
    # A target made once the table of targets is written: nothing says what it links.
    ("desktop", "cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL cmake_language DEFER DIRECTORY\n"
                "  ${PROJECT_SOURCE_DIR} CALL add_library desktop_late STATIC ${PROJECT_SOURCE_DIR}/{folder}/planted.cpp)",
     "build-table: ", "desktop_late"),
    ("platform", "target_link_libraries(vd_platform_planted PRIVATE vd_cli)",
     "platform-link: {folder}/CMakeLists.txt: target {target} links vd_cli"),
    ("common", "target_link_libraries(vd_common_planted PUBLIC vd_platform_paths)",
     "common-link: {folder}/CMakeLists.txt: target {target} links vd_platform_paths"),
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
     "int planted();\n", {}, "desktop-include: {folder}/planted.cpp: reads ", ENGINE_HEADER),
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
     "desktop-include: {folder}/planted.cpp: reads ", f"(a copy of {ENGINE_HEADER})"),
    ("common", COPY_ENGINE_HEADER, '#include "cli/parser.hpp"\n', {},
     "common-include: {folder}/planted.cc: reads ", f"(a copy of {ENGINE_HEADER})"),
    # Copied by a build step that names the engine header as its input, or names only a desktop file or a
    # program of the system while its command copies the engine header.
    ("desktop", made_by_a_step(f"${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER}"), '#include "cli/parser.hpp"\n', {},
     "desktop-include: {folder}/planted.cpp: reads ", f"(made from {ENGINE_HEADER})"),
    ("desktop", made_by_a_step("${CMAKE_CURRENT_SOURCE_DIR}/own.hpp"), '#include "cli/parser.hpp"\n',
     {"own.hpp": "#pragma once\n"}, "desktop-include: ", f"(made from {ENGINE_HEADER})"),
    ("desktop", made_by_a_step("/bin/cp"), '#include "cli/parser.hpp"\n', {}, "desktop-include: ",
     f"(made from {ENGINE_HEADER})"),
    # Written at configure time: with no record of what it copied, or a template of the floor filled with an
    # engine header's text.
    ("desktop", f"file(COPY ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} DESTINATION ${{CMAKE_CURRENT_BINARY_DIR}}/copied/cli)\n"
                "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/copied)",
     '#include "cli/parser.hpp"\n', {}, "desktop-include: ", "which does not count as a file of desktop/"),
    ("desktop", f"file(READ ${{PROJECT_SOURCE_DIR}}/{ENGINE_HEADER} X)\n"
                "configure_file(planted.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/planted.hpp @ONLY)\n"
                "target_include_directories(desktop_planted PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)",
     '#include "planted.hpp"\n', {"planted.hpp.in": "@X@\n"}, "desktop-include: ",
     "(written at configure time from no template of"),
    # A target whose units the compile database leaves out.
    ("desktop", "set_target_properties(desktop_planted PROPERTIES EXPORT_COMPILE_COMMANDS OFF)",
     f'#include "../../../../{ENGINE_HEADER}"\n', {}, "desktop-include: {folder}/planted.cpp: reads ",
     ENGINE_HEADER),
    # A link in the desktop's folder to an engine header is the engine header.
    ("desktop", "", '#include "parser.hpp"\n', {"parser.hpp": "-> " + ENGINE_HEADER},
     "desktop-include: {folder}/planted.cpp: reads ", ENGINE_HEADER),
    # A folder of the desktop whose build lies outside the desktop's part of the build tree.
    ("desktop", "", f'#include "../../../../{ENGINE_HEADER}"\n', {}, "desktop-include: {folder}/planted.cpp: reads ",
     ENGINE_HEADER, "elsewhere"),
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


class Case:
    """A planted target of its own, in a folder of its own: the case's lines with the floor's target name made the
    case's."""

    def __init__(self, number, floor, lines, source="int planted();\n", files=None, elsewhere=False):
        folder, base, name, _ = PLANTED[floor]
        self.folder, self.target = f"{folder}/c{number}", f"{base}_{number}"
        self.lines = re.sub(rf"\b{base}\b", self.target, lines.replace("{target}", base)).replace("{folder}", self.folder)
        self.source, self.name, self.files, self.elsewhere = source, name, files or {}, elsewhere

    def said(self, text):
        return text.replace("{folder}", self.folder).replace("{target}", self.target)


class CheckStructureOnBuildFiles(unittest.TestCase):
    """Every case's target is planted, the copy configured once and the targets of the include cases built (those
    of the link cases are not, nor the engine libraries they would build first: what they link is read from the
    build graph)."""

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
        number = iter(range(1000))
        cls.links = [Case(next(number), floor, lines) for floor, lines, *_ in LINK_CASES]
        cls.links_allowed = [Case(next(number), floor, lines) for floor, lines in LINKS_ALLOWED]
        cls.includes = [Case(next(number), floor, lines, source, files, bool(more))
                        for floor, lines, source, files, _, _, *more in INCLUDE_CASES]
        cls.includes_allowed = [Case(next(number), *case) for case in INCLUDES_ALLOWED]
        everything = cls.links + cls.links_allowed + cls.includes + cls.includes_allowed
        for floor, (folder, *_rest) in PLANTED.items():
            os.makedirs(os.path.join(cls.root, folder))
            with open(os.path.join(cls.root, folder, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                for case in everything:
                    if case.folder.startswith(folder + "/"):
                        where = " ${PROJECT_BINARY_DIR}/elsewhere" if case.elsewhere else ""
                        f.write(f"add_subdirectory({os.path.basename(case.folder)}{where})\n")
        for case in everything:
            os.makedirs(os.path.join(cls.root, case.folder))
            for rel, text in {"CMakeLists.txt": f"add_library({case.target} STATIC {case.name})\n{case.lines}\n",
                              case.name: case.source, **case.files}.items():
                path = os.path.join(cls.root, case.folder, rel)
                if text.startswith("-> "):  # a symbolic link to that file of the tree
                    os.symlink(os.path.join(cls.root, text[3:]), path)
                    continue
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
        done = subprocess.run(["cmake", "-S", cls.root, "-B", cls.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                               "-DVD_BUILD_TESTS=OFF", "-DVD_BUILD_BENCH=OFF"], capture_output=True, text=True,
                              timeout=600)
        cls.configured = (done.returncode, " ".join(done.stderr.split()))
        if done.returncode == 0:
            built = [c.target for c in cls.includes + cls.includes_allowed]
            subprocess.run(["ninja", "-C", cls.build, *built], check=True, capture_output=True, timeout=600)
        judged = [c.target for c in everything] + ["desktop_planted_program"]
        done = subprocess.run([sys.executable, os.path.join(cls.root, "scripts", "check-structure"), cls.root,
                               "--build", cls.build, *[w for t in judged for w in ("--target", t)]],
                              capture_output=True, text=True, timeout=600)
        cls.said = done.stdout.splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.assertEqual(self.configured[0], 0, self.configured[1])

    def about(self, target):
        return [line for line in self.said if re.search(rf"\btarget {re.escape(target)}\b", line)]

    def test_links_outside_the_floor_are_refused(self):
        for case, (_, lines, what, *judged) in zip(self.links, LINK_CASES):
            with self.subTest(lines=lines):
                said = self.about(judged[0] if judged else case.target)
                self.assertTrue(any(case.said(what) in line for line in said), said)

    def test_links_the_floor_may_use_pass(self):
        for case in self.links_allowed:
            with self.subTest(lines=case.lines):
                self.assertEqual([line for line in self.about(case.target) if "-link: " in line], [])

    def test_a_target_not_built_is_refused(self):
        # Its unit has no record of what it read, whatever it links.
        said = self.about(self.links[0].target)
        self.assertTrue(any(f"target {self.links[0].target}: " in line and "has no record of what its compiler read"
                            in line for line in said), said)

    def test_forced_and_written_includes_are_judged(self):
        for case, (_, lines, _, _, where, what, *_more) in zip(self.includes, INCLUDE_CASES):
            with self.subTest(lines=lines, elsewhere=case.elsewhere):
                said = self.about(case.target)
                self.assertTrue(said and all(line.startswith(case.said(where)) for line in said), said)
                self.assertTrue(any(what in line for line in said), said)

    def test_includes_the_floor_may_use_pass(self):
        for case in self.includes_allowed:
            with self.subTest(lines=case.lines):
                self.assertEqual(self.about(case.target), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
