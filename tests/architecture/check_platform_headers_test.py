#!/usr/bin/env python3
"""The header check on a small tree: each kind of platform-only header is caught when a file
outside platform/ reaches it through another header, and allowed inside platform/.

usage: check_platform_headers_test.py CHECK_SCRIPT CXX_COMPILER
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECK, CXX = sys.argv[1], sys.argv[2]

# (what, the header a library would install, the word the check names it by)
CASES = [
    ("FFmpeg", "libavcodec/avcodec.h", "FFmpeg"),
    ("TurboJPEG", "turbojpeg.h", "TurboJPEG"),
    ("libcurl", "curl/curl.h", "libcurl"),
    ("iconv", "iconv.h", "iconv"),
    ("X11", "X11/Xlib.h", "X11"),
    ("xcb", "xcb/xcb.h", "X11"),
]


class Tree:
    """A source tree with fake system headers, a build folder and its compile_commands.json."""

    def __init__(self, root):
        self.root, self.entries = root, []
        self.build = os.path.join(root, "build")
        os.makedirs(self.build)

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def compile(self, rel):
        path = os.path.join(self.root, rel)
        self.entries.append({"directory": self.build, "file": path, "output": rel + ".o",
                             "command": f"ccache {CXX} -I{self.root} -isystem {self.root}/sys -MD -MT x.o "
                                        f"-MF x.o.d -o {rel}.o -c {path}"})

    def run(self):
        with open(os.path.join(self.build, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(self.entries, f)
        return subprocess.run([sys.executable, CHECK, os.path.join(self.build, "compile_commands.json"), self.root],
                              capture_output=True, text=True)


class CheckPlatformHeaders(unittest.TestCase):
    def test_each_kind_is_caught_outside_platform_and_allowed_inside(self):
        for what, header, word in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                t = Tree(root)
                t.write("sys/" + header, "#pragma once\n")
                t.write("platform/Wrapper.h", f"#pragma once\n#include <{header}>\n")
                t.write("platform/Wrapper.cpp", '#include "platform/Wrapper.h"\n')
                t.write("app/Clean.h", "#pragma once\nint Clean();\n")
                t.write("app/Clean.cpp", '#include "app/Clean.h"\n')
                t.compile("platform/Wrapper.cpp")
                t.compile("app/Clean.cpp")
                ok = t.run()
                self.assertEqual(ok.returncode, 0, ok.stdout + ok.stderr)

                t.write("app/Leaky.cpp", '#include "app/Clean.h"\n#include "platform/Wrapper.h"\n')
                t.compile("app/Leaky.cpp")
                bad = t.run()
                self.assertEqual(bad.returncode, 1, bad.stdout + bad.stderr)
                self.assertIn(f"Leaky.cpp sees a {word} header", bad.stdout)
                self.assertIn("platform/Wrapper.h", bad.stdout, "the chain shows the header in between")
                self.assertNotIn("Clean.cpp sees", bad.stdout)

    def test_generated_files_count_by_their_place_in_the_build_tree(self):
        with tempfile.TemporaryDirectory() as root:
            t = Tree(root)
            t.write("sys/libavutil/frame.h", "#pragma once\n")
            t.write("build/platform/capture/moc_Grabber.cpp", "#include <libavutil/frame.h>\n")
            t.compile("build/platform/capture/moc_Grabber.cpp")
            self.assertEqual(t.run().returncode, 0)
            t.write("build/app/vigil_app_autogen/mocs_compilation.cpp", "#include <libavutil/frame.h>\n")
            t.compile("build/app/vigil_app_autogen/mocs_compilation.cpp")
            bad = t.run()
            self.assertEqual(bad.returncode, 1, bad.stdout)
            self.assertIn("mocs_compilation.cpp sees a FFmpeg header", bad.stdout)

    def test_a_file_the_compiler_cannot_read_is_a_failure_not_a_pass(self):
        with tempfile.TemporaryDirectory() as root:
            t = Tree(root)
            t.write("app/Broken.cpp", '#include "app/Missing.h"\n')
            t.compile("app/Broken.cpp")
            bad = t.run()
            self.assertEqual(bad.returncode, 1)
            self.assertIn("could not list its includes", bad.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
