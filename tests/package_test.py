#!/usr/bin/python3
"""Checks what users get: the installed tool and the contents of its packages.

    package_test.py --build DIR --source DIR --kind linux|windows

linux: installs the build into a temporary prefix, checks the files, runs the installed
binary on the sample folder and compares its script with the one kept beside this test;
then builds the .deb, checks its name, fields and contents, and runs lintian on it.
windows: packs the .zip as `make package` does and checks that it holds mkqv.exe, with a
version resource, and README.txt and LICENSE.txt with CR LF line ends, all with fixed
times and modes.
"""

import argparse
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from byte_compare import ByteAssertions

OPTIONS = None


def version():
    cmake = (OPTIONS.source / "CMakeLists.txt").read_text()
    return re.search(r"project\(mkqv VERSION (\S+)", cmake).group(1)


def release_date():
    """The day of the release, as the packages' time stamps have it: SOURCE_DATE_EPOCH, as
    make exports it, or the last commit's time, from a release tarball's tools/commit-time
    or from git's log."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        epoch = (OPTIONS.source / "tools" / "commit-time").read_text().strip()
    if not epoch.isdigit():
        epoch = subprocess.run(["git", "-C", str(OPTIONS.source), "log", "-1", "--format=%ct"],
                               check=True, capture_output=True, text=True).stdout.strip()
    return time.strftime("%Y-%m-%d", time.gmtime(int(epoch)))


def license_terms():
    """The lines of LICENSE after its title and copyright line."""
    lines = (OPTIONS.source / "LICENSE").read_text().splitlines()
    return [line for line in lines[4:] if line]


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
        self.assertEqual(installed, ["bin/mkqv", "share/doc/mkqv/changelog.gz",
                                     "share/doc/mkqv/copyright", "share/man/man1/mkqv.1.gz"])
        manual = gzip.decompress((prefix / "share/man/man1/mkqv.1.gz").read_bytes())
        source = (OPTIONS.source / "docs" / "mkqv.1").read_bytes()
        heading = ('.TH MKQV 1 %s "mkqv %s" "User Commands"\n' % (release_date(), version())).encode()
        self.assertBytes(manual, heading + source.split(b"\n", 1)[1], "the manual")

        folder = self.tmp / "sample"
        shutil.copytree(OPTIONS.source / "examples" / "sample", folder)
        run = subprocess.run([str(prefix / "bin" / "mkqv")], cwd=folder, capture_output=True)
        expected = (OPTIONS.source / "tests" / "sample.QV.cmd").read_bytes()
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertBytes((folder / "QV.cmd").read_bytes(), expected, "QV.cmd")
        self.assertBytes(run.stdout, expected.replace(b"\r\n", b"\n"), "standard output")

    def test_copyright_and_changelog_come_from_the_project_files(self):
        copyright_file = (OPTIONS.build / "copyright").read_text()
        self.assertRegex(copyright_file, r"^Format: https://www\.debian\.org/doc/packaging-manuals/"
                                         r"copyright-format/1\.0/\n")
        self.assertIn("\nFiles: *\nCopyright: 2026 The mkqv authors\nLicense: Expat\n", copyright_file)
        terms = [line[1:] for line in copyright_file.split("License: Expat\n", 1)[1].splitlines()
                 if line != " ."]
        self.assertEqual(terms, license_terms())

        changelog = gzip.decompress((OPTIONS.build / "changelog.gz").read_bytes()).decode()
        heading = re.search(r"^## (\S+) \((\d{4})-(\d\d)-(\d\d)\)$",
                            (OPTIONS.source / "CHANGELOG.md").read_text(), re.M)
        self.assertEqual(heading.group(1), version(), "CHANGELOG.md's newest release")
        day = time.strftime("%a, %d %b %Y", time.strptime("-".join(heading.groups()[1:]), "%Y-%m-%d"))
        self.assertTrue(changelog.startswith("mkqv (%s) unstable; urgency=medium\n\n  * " % version()),
                        changelog)
        self.assertRegex(changelog, r"\n -- [^\n]+ <[^\n]+@[^\n]+>  %s 00:00:00 \+0000\n$" % day)

    def test_deb_contents(self):
        subprocess.run(["cpack", "-G", "DEB", "-B", str(self.tmp / "deb"),
                        "--config", str(OPTIONS.build / "CPackConfig.cmake")],
                       check=True, capture_output=True)
        deb = self.tmp / "deb" / ("mkqv_%s_%s.deb" % (version(), subprocess.run(
            ["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout.strip()))
        fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Package", "Version", "Section"],
                                check=True, capture_output=True, text=True).stdout
        self.assertEqual(fields, "Package: mkqv\nVersion: %s\nSection: utils\n" % version())
        description = subprocess.run(["dpkg-deb", "-f", str(deb), "Description"], check=True,
                                     capture_output=True, text=True).stdout
        self.assertGreater(len(description.splitlines()), 2, "an extended description")
        listing = subprocess.run(["dpkg-deb", "-c", str(deb)], check=True,
                                 capture_output=True, text=True).stdout
        files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
        self.assertEqual(files, ["./usr/bin/mkqv", "./usr/share/doc/mkqv/changelog.gz",
                                 "./usr/share/doc/mkqv/copyright", "./usr/share/man/man1/mkqv.1.gz"])
        self.assertTrue(all(" root/root " in line for line in listing.splitlines()), listing)

        # No error and no warning; lintian's informational tags are allowed.
        lint = subprocess.run(["lintian", "--no-tag-display-limit", str(deb)],
                              capture_output=True, text=True)
        complaints = [line for line in lint.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(complaints, [], lint.stdout + lint.stderr)


class Windows(PackageTest):
    def pack(self, source_date_epoch):
        """Packs the build as `make package` does; None leaves SOURCE_DATE_EPOCH unset."""
        package = self.tmp / ("mkqv-%s-win32.zip" % version())
        env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
        if source_date_epoch is not None:
            env["SOURCE_DATE_EPOCH"] = source_date_epoch
        subprocess.run(["/usr/bin/python3", str(OPTIONS.source / "tools" / "windows_zip.py"),
                        str(package), "mkqv-%s-win32" % version()] +
                       [str(OPTIONS.build / name) for name in ("mkqv.exe", "README.txt", "LICENSE.txt")],
                       check=True, env=env)
        return package

    def test_zip_contents(self):
        folder = "mkqv-%s-win32" % version()
        package = self.pack("1766361600")  # 2025-12-22 00:00:00 UTC
        with zipfile.ZipFile(package) as archive:
            entries = archive.infolist()
            self.assertEqual([entry.filename for entry in entries],
                             [folder + "/mkqv.exe", folder + "/README.txt", folder + "/LICENSE.txt"])
            for entry in entries:
                self.assertEqual(entry.date_time, (2025, 12, 22, 0, 0, 0), entry.filename)
                mode = 0o755 if entry.filename.endswith(".exe") else 0o644
                self.assertEqual(entry.external_attr >> 16, 0o100000 | mode, entry.filename)
            readme = archive.read(folder + "/README.txt")
            license_text = archive.read(folder + "/LICENSE.txt")
            exe = archive.read(folder + "/mkqv.exe")
        for name, text in [("README.txt", readme), ("LICENSE.txt", license_text)]:
            self.assertIn(b"\r\n", text, name)
            self.assertNotRegex(text, rb"[^\r]\n", name)
        self.assertIn(("mkqv %s for Windows" % version()).encode(), readme)
        self.assertBytes(license_text, (OPTIONS.source / "LICENSE").read_bytes().replace(b"\n", b"\r\n"),
                         "LICENSE.txt")
        for key, value in [("ProductName", "mkqv"), ("ProductVersion", version()),
                           ("FileVersion", version())]:
            entry = (key + "\0").encode("utf-16-le")
            self.assertIn(entry, exe, key)
            self.assertIn(value.encode("utf-16-le"), exe[exe.index(entry):exe.index(entry) + 80], key)

    def test_zip_time_without_source_date_epoch(self):
        # A build with no time of its own, unset or exported empty, still packs, with the
        # earliest time a .zip can hold.
        for value in (None, ""):
            with self.subTest(SOURCE_DATE_EPOCH=value):
                with zipfile.ZipFile(self.pack(value)) as archive:
                    self.assertEqual({entry.date_time for entry in archive.infolist()},
                                     {(1980, 1, 1, 0, 0, 0)})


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
