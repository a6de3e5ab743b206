#!/usr/bin/python3
"""Checks what users get: the installed tool and the contents of its package.

    package_test.py --build DIR --source DIR --kind linux|windows

linux: installs the build into a temporary prefix, checks the files, runs the installed
binary on the sample folder and compares its script with the one kept beside this test;
then builds the .deb and checks its name, version and contents.
windows: builds the .zip and checks that it holds mkqv.exe, with a version resource, and
README.txt with CR LF line ends.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from byte_compare import ByteAssertions

OPTIONS = None


def version():
    cmake = (OPTIONS.source / "CMakeLists.txt").read_text()
    return re.search(r"project\(mkqv VERSION (\S+)", cmake).group(1)


def cpack(generator, output):
    subprocess.run(["cpack", "-G", generator, "-B", str(output),
                    "--config", str(OPTIONS.build / "CPackConfig.cmake")],
                   check=True, capture_output=True)
    packages = [path for path in output.iterdir() if path.is_file()]
    if len(packages) != 1:
        raise AssertionError("cpack made %s" % packages)
    return packages[0]


class PackageTest(ByteAssertions, unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="mkqv-package-"))
        self.addCleanup(shutil.rmtree, self.tmp)


class Linux(PackageTest):
    def test_installed_tool_runs_on_the_sample(self):
        prefix = self.tmp / "prefix"
        subprocess.run(["cmake", "--install", str(OPTIONS.build), "--prefix", str(prefix)],
                       check=True, capture_output=True)
        installed = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file())
        self.assertEqual(installed, ["bin/mkqv", "share/man/man1/mkqv.1"])

        folder = self.tmp / "sample"
        shutil.copytree(OPTIONS.source / "examples" / "sample", folder)
        run = subprocess.run([str(prefix / "bin" / "mkqv")], cwd=folder, capture_output=True)
        expected = (OPTIONS.source / "tests" / "sample.QV.cmd").read_bytes()
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertBytes((folder / "QV.cmd").read_bytes(), expected, "QV.cmd")
        self.assertBytes(run.stdout, expected.replace(b"\r\n", b"\n"), "standard output")

    def test_deb_contents(self):
        deb = cpack("DEB", self.tmp / "deb")
        self.assertRegex(deb.name, r"^mkqv_%s_[a-z0-9]+\.deb$" % re.escape(version()))
        fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Package", "Version"], check=True,
                                capture_output=True, text=True).stdout
        self.assertEqual(fields, "Package: mkqv\nVersion: %s\n" % version())
        listing = subprocess.run(["dpkg-deb", "-c", str(deb)], check=True,
                                 capture_output=True, text=True).stdout
        files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
        self.assertEqual(files, ["./usr/bin/mkqv", "./usr/share/man/man1/mkqv.1"])
        self.assertIn("-rwxr-xr-x", next(l for l in listing.splitlines() if l.endswith("/mkqv")))


class Windows(PackageTest):
    def test_zip_contents(self):
        package = cpack("ZIP", self.tmp / "zip")
        self.assertEqual(package.name, "mkqv-%s-win32.zip" % version())
        with zipfile.ZipFile(package) as archive:
            names = sorted(name.split("/", 1)[1] for name in archive.namelist() if not name.endswith("/"))
            self.assertEqual(names, ["README.txt", "mkqv.exe"])
            top = archive.namelist()[0].split("/", 1)[0]
            readme = archive.read(top + "/README.txt")
            exe = archive.read(top + "/mkqv.exe")
        self.assertIn(b"\r\n", readme)
        self.assertNotRegex(readme, rb"[^\r]\n")
        self.assertIn(("mkqv %s for Windows" % version()).encode(), readme)
        for key, value in [("ProductName", "mkqv"), ("ProductVersion", version()),
                           ("FileVersion", version())]:
            entry = (key + "\0").encode("utf-16-le")
            self.assertIn(entry, exe, key)
            self.assertIn(value.encode("utf-16-le"), exe[exe.index(entry):exe.index(entry) + 80], key)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--kind", choices=["linux", "windows"], required=True)
    OPTIONS = parser.parse_args()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(
        Linux if OPTIONS.kind == "linux" else Windows)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
