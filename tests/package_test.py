#!/usr/bin/python3
"""Checks what users get: the installed tool and the contents of its packages.

    package_test.py --build DIR --source DIR --kind linux|win32|win64

linux: installs the build into a temporary prefix, checks the files, runs the installed
binary on the sample folder and compares its script with the one kept beside this test;
checks that the binary is hardened and that a packager's flags reach the build; then builds the .deb, checks its name, fields and
contents, and runs lintian on it. Checks the versions that cmake/version.cmake gives
histories made for the purpose, and, as root, that `make install` and `make uninstall`
after a user's `make` leave that user's build alone, `make uninstall` every other file,
and that root's `make install` on a clean tree stops. Checks that git tracks, and the source tarball holds, the
sources alone: nothing that .gitignore ignores, no Python cache.
Every kind: every other test of the tree needs the test `build` first, which brings it up to date.
win32, win64: packs that Windows build's .zip as `make package` does and checks that it holds
mkqv.exe, stripped, with a version resource, and README.txt, which names the Windows it is
for, and LICENSE.txt, with CR LF line ends, all with fixed times and modes.
"""

import argparse
import functools
import gzip
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

from byte_compare import ByteAssertions

OPTIONS = None


def release():
    """The version that CMakeLists.txt's project() sets."""
    cmake = (OPTIONS.source / "CMakeLists.txt").read_text()
    return re.search(r"project\(mkqv VERSION (\S+)", cmake).group(1)


def git(folder, *args):
    return subprocess.run(["git", "-C", str(folder), *args], check=True, capture_output=True,
                          text=True).stdout.strip()


@functools.cache
def version():
    """The version that the build must carry: cmake/version.cmake's for the source, whose rule
    class Version checks against histories made for the purpose."""
    return subprocess.run(["cmake", "-P", str(OPTIONS.source / "cmake" / "version.cmake")],
                          check=True, capture_output=True, text=True).stdout.strip()


def build_count():
    """The count of commits since the release, the last of the .exe's four version numbers."""
    found = re.search(r"\+(\d+)\.g", version())
    return int(found.group(1)) if found else 0


def release_date(form="%Y-%m-%d"):
    """The day of the release, or what `form` takes of its time, as the packages' time stamps
    have it: SOURCE_DATE_EPOCH, as make exports it, or the last commit's time, from a release
    tarball's tools/commit-time or from git's log."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        epoch = (OPTIONS.source / "tools" / "commit-time").read_text().strip()
    if not epoch.isdigit():
        epoch = subprocess.run(["git", "-C", str(OPTIONS.source), "log", "-1", "--format=%ct"],
                               check=True, capture_output=True, text=True).stdout.strip()
    return time.strftime(form, time.gmtime(int(epoch)))


def changelog_releases():
    """CHANGELOG.md's releases, newest first, as (version, YYYY-MM-DD)."""
    return re.findall(r"^## (\S+) \((\d{4}-\d\d-\d\d)\)$", (OPTIONS.source / "CHANGELOG.md").read_text(), re.M)


def documented_date():
    """The manual's date: a release's is its CHANGELOG.md heading's; a later commit's build
    is dated as its packages' time stamps are."""
    return dict(changelog_releases()).get(version(), release_date())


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
        heading = ('.TH MKQV 1 %s "mkqv %s" "User Commands"\n' % (documented_date(), version())).encode()
        self.assertBytes(manual, heading + source.split(b"\n", 1)[1], "the manual")

        folder = self.tmp / "sample"
        shutil.copytree(OPTIONS.source / "examples" / "sample", folder)
        run = subprocess.run([str(prefix / "bin" / "mkqv")], cwd=folder, capture_output=True)
        expected = (OPTIONS.source / "tests" / "sample.QV.cmd").read_bytes()
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertBytes((folder / "QV.cmd").read_bytes(), expected, "QV.cmd")
        self.assertBytes(run.stdout, expected.replace(b"\r\n", b"\n"), "standard output")

    def test_readme_examples(self):
        # The README's manifests give what it shows, and its line that applies QV.cmd on
        # Linux renames the sample's pages as the script's rename lines would.
        readme = (OPTIONS.source / "README.md").read_text()

        def shown(text):
            return "\n".join("    " + line for line in text.splitlines()) + "\n"
        a, b = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b", "0d9e8f7a-6b5c-4d3e-2f1a-0b9c8d7e6f5a"
        pages = ('qvCallback({"pages": [\n'
                 '  {"id": "%s", "image": "%s.jpg"},\n  {"id": "%s", "image": "%s.jpg"}\n]});\n' % (a, a, b, b))
        cases = [(pages, shown(pages), [a, a, b, b]),
                 ('"abcdefghi"%s"' % b, shown('"abcdefghi"%s"' % b), [b]),
                 ('"abcdefgh"%s"' % b, '`"abcdefgh"%s"`' % b, [])]
        for number, (manifest, in_readme, identifiers) in enumerate(cases):
            with self.subTest(manifest=manifest):
                self.assertTrue(in_readme in readme, "README.md does not show this manifest:\n" + in_readme)
                lines = "".join("rename %s.txt %02d.jpg\n" % (i, n) for n, i in enumerate(identifiers, 1))
                if lines:
                    self.assertTrue(shown(lines) in readme, "README.md does not show its QV.cmd:\n" + shown(lines))
                folder = self.tmp / ("case%d" % number)
                folder.mkdir()
                (folder / "manifest.jsonp").write_text(manifest)
                run = subprocess.run([str(OPTIONS.build / "mkqv")], cwd=folder, capture_output=True)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertBytes((folder / "QV.cmd").read_bytes(), lines.replace("\n", "\r\n").encode(), "QV.cmd")

        one_liner = re.findall(r"^    (.*\bmv -n -- .*)$", readme, re.M)
        self.assertEqual(len(one_liner), 1, "the README's line that applies QV.cmd with mv")
        folder = self.tmp / "sample"
        shutil.copytree(OPTIONS.source / "examples" / "sample", folder)
        subprocess.run([str(OPTIONS.build / "mkqv")], cwd=folder, check=True, capture_output=True)
        # What the rename lines do: each renames its page where the page is still there and
        # its new name is free.
        expected = {path.name: path.read_bytes() for path in folder.iterdir()}
        gone = []
        for line in (folder / "QV.cmd").read_text().splitlines():
            _, source, target = line.split()
            if source not in expected:
                gone.append(source)
            elif target not in expected:
                expected[target] = expected.pop(source)
        run = subprocess.run(["sh", "-c", one_liner[0]], cwd=folder, capture_output=True, text=True,
                             env=dict(os.environ, LC_ALL="C"))
        self.assertEqual({path.name: path.read_bytes() for path in folder.iterdir()}, expected,
                         "the sample's folder after the README's line ran:\n" + run.stderr)
        reported = re.findall(r"^mv: cannot stat '([^']*)'", run.stderr, re.M)
        self.assertEqual(reported, gone, "the pages that mv found gone:\n" + run.stderr)

    def test_binary_is_hardened(self):
        binary = str(OPTIONS.build / "mkqv")

        def readelf(*args):
            return subprocess.run(["readelf", "--wide", *args, binary], check=True,
                                  capture_output=True, text=True).stdout
        symbols = readelf("--dyn-syms")
        wanted = [("a position-independent executable: Type DYN", readelf("--file-header"), r"Type:\s+DYN "),
                  ("read-only relocations: GNU_RELRO", readelf("--program-headers"), r"\bGNU_RELRO\b"),
                  ("immediate binding: BIND_NOW or NOW", readelf("--dynamic"),
                   r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b"),
                  ("the stack protector: __stack_chk_fail", symbols, r"\b__stack_chk_fail\b")]
        # The C library's fortified calls come from its headers, which before glibc 2.40 fortify
        # only for GCC: a clang build, which no package is made from, has none.
        gcc = "clang version" not in readelf("--string-dump=.comment")
        if gcc:
            wanted.append(("fortified C library calls: __*_chk", symbols, r"\b__\w+_chk\b"))
        if re.search(r"Machine:\s+Advanced Micro Devices X86-64", readelf("--file-header")):
            code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", binary], check=True,
                                  capture_output=True, text=True).stdout
            wanted.append(("control-flow protection: endbr64 opening main", code,
                           r"<main>:\n\s*[0-9a-f]+:\s+endbr64"))
        missing = [what for what, text, pattern in wanted if not re.search(pattern, text)]
        self.assertEqual(missing, [], "%s lacks what a hardened build has" % binary)
        # Debian's own check, where devscripts is installed; this glibc's start files carry
        # no control-flow note, so that line cannot pass for any program here.
        if shutil.which("hardening-check"):
            check = subprocess.run(["hardening-check", "--nocfprotection", *([] if gcc else ["--nofortify"]), binary],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_packagers_flags_land(self):
        # As dpkg-buildflags hands them over; its own fortify level replaces the build's.
        env = dict(os.environ, CPPFLAGS="-Wdate-time -D_FORTIFY_SOURCE=2",
                   CXXFLAGS="-O2 -fno-plt", LDFLAGS="-Wl,--as-needed")
        tree = self.tmp / "tree"
        subprocess.run(["cmake", "-S", str(OPTIONS.source), "-B", str(tree), "-DMKQV_TESTS=OFF",
                        "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                       env=env, check=True, capture_output=True)
        commands = [entry["command"] for entry in json.loads((tree / "compile_commands.json").read_text())]
        main = next(command for command in commands if command.endswith("main.cpp"))
        for flag in ("-Wdate-time", "-D_FORTIFY_SOURCE=2", "-fno-plt", "-fstack-protector-strong"):
            self.assertIn(flag, main.split(), "compiling main.cpp")
        self.assertNotIn("-D_FORTIFY_SOURCE=3", main.split(), "compiling main.cpp")
        link = (tree / "CMakeFiles" / "mkqv.dir" / "link.txt").read_text().split()
        for flag in ("-Wl,--as-needed", "-Wl,-z,relro,-z,now"):
            self.assertIn(flag, link, "linking mkqv")

    def test_copyright_and_changelog_come_from_the_project_files(self):
        copyright_file = (OPTIONS.build / "copyright").read_text()
        self.assertRegex(copyright_file, r"^Format: https://www\.debian\.org/doc/packaging-manuals/"
                                         r"copyright-format/1\.0/\n")
        self.assertIn("\nFiles: *\nCopyright: 2026 The mkqv authors\nLicense: Expat\n", copyright_file)
        terms = [line[1:] for line in copyright_file.split("License: Expat\n", 1)[1].splitlines()
                 if line != " ."]
        self.assertEqual(terms, license_terms())

        # Every release's entry, newest first, and on top a later commit's own, dated as its
        # packages are.
        changelog = gzip.decompress((OPTIONS.build / "changelog.gz").read_bytes()).decode()
        entries = re.findall(r"^mkqv \((\S+)\) unstable; urgency=medium\n\n  \* .*?\n -- [^\n]+ <[^\n]+@[^\n]+>  "
                             r"(\w{3}, \d\d? \w{3} \d{4} \d\d:\d\d:\d\d) \+0000\n", changelog, re.M | re.S)
        expected = [(v, time.strftime("%a, %-d %b %Y 00:00:00", time.strptime(day, "%Y-%m-%d")))
                    for v, day in changelog_releases()]
        if version() not in dict(changelog_releases()):
            # Dated to the second, so that it follows a release of the same day.
            expected.insert(0, (version(), release_date("%a, %-d %b %Y %H:%M:%S")))
        self.assertEqual(entries, expected, changelog)
        self.assertEqual(len(re.findall(r"^mkqv ", changelog, re.M)), len(expected), changelog)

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


def coff_symbols(exe):
    """The number of symbols that a PE file's COFF header counts."""
    header = struct.unpack_from("<I", exe, 0x3C)[0]
    assert exe[header:header + 4] == b"PE\0\0"
    return struct.unpack_from("<I", exe, header + 4 + 12)[0]


class Version(PackageTest):
    """What cmake/version.cmake makes of histories built for the purpose."""

    def setUp(self):
        super().setUp()
        self.repo = self.tmp / "repo"
        (self.repo / "cmake").mkdir(parents=True)
        (self.repo / "tools").mkdir()
        shutil.copy(OPTIONS.source / "cmake" / "version.cmake", self.repo / "cmake")
        shutil.copy(OPTIONS.source / "tools" / "source-tarball", self.repo / "tools")
        git(self.repo, "init", "-q")
        git(self.repo, "config", "user.email", "developer@example.org")
        git(self.repo, "config", "user.name", "A Developer")

    def described(self, folder=None):
        run = subprocess.run(["cmake", "-P", str((folder or self.repo) / "cmake" / "version.cmake")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.strip()

    def commit(self, project_line=None):
        if project_line:
            (self.repo / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.21)\n%s\n" % project_line)
        with open(self.repo / "notes", "a") as notes:
            notes.write("a change\n")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "A change")
        return git(self.repo, "rev-parse", "--short=7", "HEAD")

    def test_versions_along_a_history(self):
        steps = [
            ('project(mkqv VERSION 2.3.4 LANGUAGES CXX)', "2.3.4"),
            (None, "2.3.4+1.g{}"),
            (None, "2.3.4+2.g{}"),
            ('project(mkqv VERSION 2.3.4 DESCRIPTION "Another" LANGUAGES CXX)', "2.3.4+3.g{}"),
            ('project(mkqv VERSION 2.4.0 DESCRIPTION "Another" LANGUAGES CXX)', "2.4.0"),
            (None, "2.4.0+1.g{}"),
        ]
        for line, expected in steps:
            with self.subTest(step=expected):
                head = self.commit(line)
                self.assertEqual(self.described(), expected.format(head))

    def test_shallow_clone_tarball_and_bare_tree(self):
        self.commit("project(mkqv VERSION 2.3.4 LANGUAGES CXX)")
        for _ in range(3):
            head = self.commit()
        self.assertEqual(self.described(), "2.3.4+3.g" + head)

        shallow = self.tmp / "shallow"
        git(self.tmp, "clone", "-q", "--depth", "2", self.repo.as_uri(), str(shallow))
        self.assertEqual(self.described(shallow), "2.3.4+g" + head, "a clone that lacks the release")

        made = subprocess.run([str(self.repo / "tools" / "source-tarball")], cwd=self.tmp, check=True,
                              capture_output=True, text=True).stdout.strip()
        self.assertEqual(made, "mkqv-2.3.4+3.g%s.tar.gz" % head)
        subprocess.run(["tar", "-xzf", made], cwd=self.tmp, check=True)
        unpacked = self.tmp / ("mkqv-2.3.4+3.g" + head)
        self.assertEqual(self.described(unpacked), "2.3.4+3.g" + head, "the tarball's tree")

        (unpacked / "VERSION").unlink()
        self.assertEqual(self.described(unpacked), "2.3.4", "a tree with neither history nor VERSION")


class Install(PackageTest):
    """`make && sudo make install`, as a person runs it: the user builds, root installs and
    uninstalls, and the user's next `make` must still work, every file under build/ still
    the user's. Root's install on a clean tree stops and says to run make first."""

    USER = 65534

    def as_user(self, *command):
        return ["setpriv", "--reuid=%d" % self.USER, "--regid=%d" % self.USER, "--clear-groups", *command]

    def make(self, tree, *args, user=True, status=0):
        env = dict(os.environ, HOME=str(self.tmp / "home"), MKQV_SKIP_PACKAGES="1", JOBS="4")
        env.pop("MAKEFLAGS", None)
        command = ["make", "-C", str(tree), *args]
        run = subprocess.run(self.as_user(*command) if user else command, env=env,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, status, "%s as %s:\n%s%s" % (
            " ".join(command), "the user" if user else "root", run.stdout[-3000:], run.stderr[-3000:]))
        return run

    def assertBuildIsTheUsers(self, tree):
        others = [str(p.relative_to(tree)) for p in (tree / "build").rglob("*") if p.lstat().st_uid != self.USER]
        self.assertEqual(len(others), 0, "%d files under build/ that root took: %s"
                         % (len(others), ", ".join(sorted(others)[:5])))

    def test_root_install_and_uninstall_leave_the_users_build_alone(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            why = "needs root and setpriv, to build as another user and install as root"
            if os.environ.get("CI") == "true":
                self.fail(why)
            self.skipTest(why)
        # A chroot made in a folder that only root may enter lets no other user load a library.
        probe = subprocess.run(self.as_user("make", "--version"), capture_output=True, text=True)
        if probe.returncode != 0:
            why = "user %d cannot run make on this system: %s" % (self.USER, probe.stderr.strip())
            if os.environ.get("CI") == "true":
                self.fail(why)
            self.skipTest(why)
        os.chmod(self.tmp, 0o755)
        tree = self.tmp / "mkqv"
        shutil.copytree(OPTIONS.source, tree, ignore=shutil.ignore_patterns("build", "dist", ".git"))
        (self.tmp / "home").mkdir()
        for folder in (tree, self.tmp / "home"):
            subprocess.run(["chown", "-R", "%d:%d" % (self.USER, self.USER), str(folder)], check=True)
        stage = self.tmp / "stage"
        bin_folder = stage / "usr" / "local" / "bin"

        # Root first, on a clean tree: it stops, builds nothing and installs nothing.
        refused = self.make(tree, "install", "DESTDIR=%s" % stage, user=False, status=2)
        self.assertIn("run make first", refused.stderr)
        self.assertEqual([p.name for p in tree.iterdir() if p.name == "build"], [], "build/ after root's refusal")
        self.assertFalse(stage.exists(), "root's refused install staged files")

        # The owner of the tree builds first, as make install does it on a clean tree.
        self.make(tree, "install", "DESTDIR=%s" % (self.tmp / "home" / "stage"))
        self.assertTrue((self.tmp / "home" / "stage" / "usr" / "local" / "bin" / "mkqv").is_file())

        bin_folder.mkdir(parents=True)
        (bin_folder / "another-tool").write_text("not mkqv's\n")
        self.make(tree, "install", "DESTDIR=%s" % stage, user=False)
        self.assertTrue((bin_folder / "mkqv").is_file())
        self.assertBuildIsTheUsers(tree)
        self.make(tree, "uninstall", "DESTDIR=%s" % stage, user=False)
        left = sorted(str(p.relative_to(stage)) for p in stage.rglob("*"))
        self.assertEqual(left, ["usr", "usr/local", "usr/local/bin", "usr/local/bin/another-tool", "usr/local/share",
                                "usr/local/share/doc", "usr/local/share/man", "usr/local/share/man/man1"],
                         "what make uninstall left of make install's files")
        self.assertBuildIsTheUsers(tree)
        self.make(tree)


class TestRun(PackageTest):
    """How this tree's tests run: never on binaries older than the source."""

    def test_every_test_needs_the_build_first(self):
        listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=OPTIONS.build, check=True,
                                            capture_output=True, text=True).stdout)

        def fixtures(test, kind):
            return next((p["value"] for p in test.get("properties", []) if p["name"] == kind), [])
        setups = [test["name"] for test in listing["tests"] if "built" in fixtures(test, "FIXTURES_SETUP")]
        self.assertEqual(setups, ["build"], "the tests that set up the fixture `built`")
        unguarded = [test["name"] for test in listing["tests"]
                     if test["name"] != "build" and "built" not in fixtures(test, "FIXTURES_REQUIRED")]
        self.assertEqual(unguarded, [], "tests that would run on whatever binaries the tree holds")


class Source(PackageTest):
    """What git and the source tarball hold: the sources, and nothing that a build or a run
    leaves behind."""

    LEFT_BEHIND = re.compile(r"(^|/)__pycache__/|\.py[co]$")

    def test_tarball_holds_the_tracked_sources_alone(self):
        if subprocess.run(["git", "-C", str(OPTIONS.source), "rev-parse"], capture_output=True).returncode:
            self.skipTest("%s has no git history, as a tree unpacked from a tarball" % OPTIONS.source)
        tracked = git(OPTIONS.source, "ls-tree", "-r", "--name-only", "HEAD").splitlines()
        self.assertEqual([path for path in tracked if self.LEFT_BEHIND.search(path)], [], "tracked by git")
        ignored = git(OPTIONS.source, "ls-files", "--cached", "--ignored", "--exclude-standard").splitlines()
        self.assertEqual(ignored, [], "tracked files that .gitignore ignores")

        made = subprocess.run([str((OPTIONS.source / "tools" / "source-tarball").resolve())], cwd=self.tmp,
                              check=True, capture_output=True, text=True).stdout.strip()
        with tarfile.open(self.tmp / made) as tarball:
            members = [member.name.split("/", 1)[1] for member in tarball.getmembers() if not member.isdir()]
        self.assertEqual(sorted(members), sorted(tracked + ["VERSION"]), made)


class Windows(PackageTest):
    def pack(self, source_date_epoch):
        """Packs the build as `make package` does; None leaves SOURCE_DATE_EPOCH unset."""
        package = self.tmp / ("mkqv-%s-%s.zip" % (version(), OPTIONS.kind))
        env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
        if source_date_epoch is not None:
            env["SOURCE_DATE_EPOCH"] = source_date_epoch
        subprocess.run(["/usr/bin/python3", str(OPTIONS.source / "tools" / "windows_zip.py"),
                        str(package), "mkqv-%s-%s" % (version(), OPTIONS.kind)] +
                       [str(OPTIONS.build / name) for name in ("stripped/mkqv.exe", "README.txt", "LICENSE.txt")],
                       check=True, env=env)
        return package

    def test_zip_contents(self):
        folder = "mkqv-%s-%s" % (version(), OPTIONS.kind)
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
        bits, other = ("64", "win32") if OPTIONS.kind == "win64" else ("32", "win64")
        self.assertIn(("mkqv %s for %s-bit Windows" % (version(), bits)).encode(), readme)
        self.assertIn(("This is the %s-bit build" % bits).encode(), readme)
        self.assertIn(("mkqv-%s-%s.zip" % (version(), other)).encode(), readme)
        self.assertBytes(license_text, (OPTIONS.source / "LICENSE").read_bytes().replace(b"\n", b"\r\n"),
                         "LICENSE.txt")
        for key, value in [("ProductName", "mkqv"), ("ProductVersion", version()),
                           ("FileVersion", version())]:
            entry = (key + "\0").encode("utf-16-le")
            self.assertIn(entry, exe, key)
            self.assertIn(value.encode("utf-16-le"), exe[exe.index(entry):exe.index(entry) + 80], key)
        # The numbers that Explorer shows: the release's three, then the count of commits since.
        fixed = exe.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", exe, fixed + 8)
        numbers = [int(n) for n in release().split(".")] + [build_count()]
        for name, ms, ls in [("FILEVERSION", file_ms, file_ls), ("PRODUCTVERSION", product_ms, product_ls)]:
            self.assertEqual([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF], numbers, name)

    def test_zip_holds_the_stripped_exe(self):
        with zipfile.ZipFile(self.pack("1766361600")) as archive:
            packed = archive.read("mkqv-%s-%s/mkqv.exe" % (version(), OPTIONS.kind))
        built = (OPTIONS.build / "mkqv.exe").read_bytes()
        self.assertEqual(coff_symbols(packed), 0, "symbols in the .zip's mkqv.exe")
        self.assertGreater(coff_symbols(built), 0, "symbols in the build's mkqv.exe")
        self.assertLess(len(packed), len(built) // 2, "the .zip's mkqv.exe against the build's")
        # The machine that its PE header names: x64 in the win64 .zip, x86 in the win32 one.
        header = struct.unpack_from("<I", packed, 0x3C)[0]
        self.assertEqual(packed[header:header + 4], b"PE\0\0")
        machine = struct.unpack_from("<H", packed, header + 4)[0]
        self.assertEqual(machine, 0x8664 if OPTIONS.kind == "win64" else 0x14C, "the .zip's mkqv.exe's machine")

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
    parser.add_argument("--kind", choices=["linux", "win32", "win64"], required=True)
    OPTIONS = parser.parse_args()
    load = unittest.defaultTestLoader.loadTestsFromTestCase
    kinds = {"linux": [Linux, Version, Install, Source], "win32": [Windows], "win64": [Windows]}
    suite = unittest.TestSuite([load(case) for case in kinds[OPTIONS.kind] + [TestRun]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
