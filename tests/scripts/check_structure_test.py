#!/usr/bin/env python3
"""scripts/check-structure on a copy of the tree: the copy passes, and each kind of planted file is refused with
the rule and the file named. Usage: check_structure_test.py SOURCE_DIR"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../..")
CHECK = os.path.join(SOURCE, "scripts", "check-structure")
# What the check reads: the product folders and the web interface's sources, tests and tsconfig.
COPIED = ["common", "platform", "engine/src", "agent", "login", "launcher", "on-device-models", "desktop/src",
          "desktop_api", "desktop/web/src", "desktop/web/tests", "desktop/web/tsconfig.json"]


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout.splitlines()


class CheckStructure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="structure-")
        cls.root = cls.scratch.name
        for rel in COPIED:
            source, target = os.path.join(SOURCE, rel), os.path.join(cls.root, rel)
            if os.path.isdir(source):
                shutil.copytree(source, target, ignore=shutil.ignore_patterns("node_modules", "dist"))
            elif os.path.exists(source):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(source, target)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def plant(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        kept = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

        def restore():
            if kept is None:
                os.remove(path)
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(kept)

        self.addCleanup(restore)

    def test_the_copy_passes(self):
        status, lines = run_check(self.root)
        self.assertEqual((status, lines), (0, []))

    def test_planted_files_are_refused_with_rule_and_file(self):
        cases = [
            # (rule, planted file, its text, the line the refusal points at or None)
            ("desktop-include", "desktop/src/shell/planted.cpp",
             '#include "common/json.hpp"\n#include "../../../../engine/src/domain/recording.hpp"\n', 2),
            ("desktop-include", "desktop/src/backend/planted.hpp", '#include "../../../engine/src/cli/action.hpp"\n', 1),
            ("clock-read", "engine/src/domain/planted.cpp",
             "// steady_clock::now() in a comment is no read\nauto t = std::chrono::steady_clock::now();\n", 2),
            ("clock-read", "desktop/src/backend/planted.cpp",
             "using Clock = std::chrono::system_clock;\nconst auto at = Clock::now();\n", 2),
            ("clock-read", "common/planted.cpp", "std::time_t t = time(nullptr);\n", 1),
            # A page in a folder that the tsconfig leaves out.
            ("web-typecheck", "desktop/web/tests/e2e/planted/main.tsx", "export {};\n", None),
        ]
        for rule, rel, text, line in cases:
            with self.subTest(rule=rule, file=rel):
                if rule == "web-typecheck":
                    config_path = os.path.join(self.root, "desktop/web/tsconfig.json")
                    config = json.load(open(config_path, encoding="utf-8"))
                    config["exclude"] = config.get("exclude", []) + ["tests/e2e/planted"]
                    self.plant("desktop/web/tsconfig.json", json.dumps(config))
                self.plant(rel, text)
                status, lines = run_check(self.root)
                where = f"{rel}:{line}:" if line else f"{rel}:"
                self.assertEqual(status, 1, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(f"{rule}: {where}"), lines)
                self.doCleanups()

    def test_includes_that_stay_inside_the_desktop_pass(self):
        self.plant("desktop/src/shell/planted.cpp", '#include "../backend/core/answer.hpp"\n#include "desktop_api.hpp"\n')
        self.assertEqual(run_check(self.root), (0, []))

    def test_a_listed_clock_reader_that_reads_no_clock_is_refused(self):
        self.plant("agent/core/serial_queue.cpp", "// no clock any more\n")
        status, lines = run_check(self.root)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("clock-read: agent/core/serial_queue.cpp: listed as a clock reader"), lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
