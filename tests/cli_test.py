#!/usr/bin/python3
"""Runs the real mkqv binary in fresh folders and checks every byte it leaves behind.

    cli_test.py --binary PATH [--launcher CMD] [--system posix|windows] [--eol lf|crlf]
                [--manifest-cases] [-k PATTERN]...

--launcher runs the binary through another program (``wine`` for the Windows build, qemu
for another processor's Linux build); --system is the system that the binary is written
for, whose cases run; --eol is the line end the console streams should carry (crlf for a
Windows build). Cases that need POSIX devices, signals or users run on POSIX, under an
emulator too. --manifest-cases runs only the cases that check what mkqv makes of a
manifest, as the test-only builds of each scanner kernel want. -k runs only the cases whose
names hold PATTERN, case-sensitive, as unittest's own -k does; one that matches no case is an
error.
"""

import argparse
import fcntl
import functools
import os
import pathlib
import re
import resource
import select
import shlex
import signal
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

from byte_compare import ByteAssertions
from cli_support import screen, selected

OPTIONS = None

A = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b"
B = "0d9e8f7a-6b5c-4d3e-2f1a-0b9c8d7e6f5a"
UPPER = "A3F1C2D4-5B6E-4F70-8A9B-0C1D2E3F4A5B"
NO_INPUT = "Cannot open input file.\nFile \"manifest.jsonp\" not found in current folder!"
NO_OUTPUT = "Cannot open output file.\n"
NO_WRITE = "Cannot write output file.\n"
NO_READ = "Cannot read input file.\n"
# What folder() gives for a folder.
FOLDER = "<folder>"
# In a case's folder: a hard link to the manifest, which the folder then shows as its bytes.
HARD_LINK = "<hard link to the manifest>"
# Bytes of script lines that mkqv collects before it hands them to the stream.
WRITE_BLOCK = 256 << 10
# Bytes of the manifest that mkqv reads at a time.
READ_BLOCK = 256 << 10


def line(identifier, number):
    return "rename %s.txt %02d.jpg" % (identifier, number)


def script(*identifiers):
    """The exact bytes of QV.cmd for these identifiers: CR LF on every platform."""
    return b"".join((line(i, n) + "\r\n").encode() for n, i in enumerate(identifiers, 1))


def echo_of(*identifiers):
    """The echo of the lines for these identifiers, a line feed after each: console() gives
    it the line ends of the platform under test."""
    return "".join(line(i, n) + "\n" for n, i in enumerate(identifiers, 1))


def numbered_id(n):
    return "%08x-0000-4000-8000-%012d" % (n, n)


def whole_lines_of(data):
    """`data` up to the end of its last whole line: what QV.cmd must hold after a write
    that stopped within `data`."""
    end = data.rfind(b"\r\n")
    return data[:end + 2] if end >= 0 else b""


def as_root():
    return os.geteuid() == 0


def posix_only(test):
    """Marks a case that needs POSIX devices, signals or users: a POSIX build runs it, under
    an emulator too, which hands the program's calls to the system as they are."""
    @functools.wraps(test)
    def run_on_posix(self):
        if OPTIONS.system != "posix":
            self.skipTest("POSIX-only case, run by the native and the emulated legs")
        test(self)
    return run_on_posix


def every_kernel(case):
    """Marks a class or a case that checks what mkqv makes of a manifest: --manifest-cases
    runs these alone, on the test-only builds of each scanner kernel."""
    case.every_kernel = True
    return case


def windows_only(test):
    """Marks a case that needs the Windows command interpreter: the Windows leg runs it."""
    @functools.wraps(test)
    def run_on_windows(self):
        if OPTIONS.system != "windows":
            self.skipTest("needs the Windows command interpreter, run by the Windows leg")
        test(self)
    return run_on_windows


class Run:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


class MkqvTest(ByteAssertions, unittest.TestCase):
    def setUp(self):
        self.dir = self.fresh_folder()

    def fresh_folder(self):
        """A new empty folder, removed after the case whatever its modes."""
        folder = pathlib.Path(tempfile.mkdtemp(prefix="mkqv-"))
        os.chmod(folder, 0o755)
        self.addCleanup(self.remove_dir, folder)
        return folder

    @staticmethod
    def remove_dir(folder):
        for path in [folder, *folder.rglob("*")]:
            if path.is_dir() and not path.is_symlink():
                os.chmod(path, 0o755)
        shutil.rmtree(folder)

    def console(self, text):
        """What a console stream shows for `text` on the platform under test."""
        return text.replace("\n", "\r\n" if OPTIONS.eol == "crlf" else "\n").encode()

    def command(self, args=(), unprivileged=False):
        """The command line that runs mkqv. Unprivileged, root runs it without a single
        capability, so that file modes stop it as they stop any user: root's override
        would hide the failure under test. Root keeps its user id, which, unlike
        another user's, reaches the binary wherever the tree lies."""
        cmd = shlex.split(OPTIONS.launcher) + [OPTIONS.binary, *args]
        if unprivileged and as_root():
            cmd = ["setpriv", "--bounding-set=-all", "--inh-caps=-all", "--ambient-caps=-all", *cmd]
        return cmd

    def run_mkqv(self, args=(), unprivileged=False, cwd=None, before=None, env=None):
        """Runs mkqv in the case's folder, or in `cwd`; `before` runs in the child just
        before mkqv starts, to set a limit or close a descriptor; `env` adds to its
        environment."""
        done = subprocess.run(self.command(args, unprivileged), cwd=cwd or self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              preexec_fn=before, env={**os.environ, **(env or {})})
        return Run(done.returncode, done.stdout, done.stderr)

    def run_mkqv_on_a_fifo(self, pieces, pause):
        """Runs mkqv on a manifest that is a FIFO, written `pieces` one at a time, with
        `pause` seconds after each."""
        os.mkfifo(self.dir / "manifest.jsonp")

        def feed():
            with open(self.dir / "manifest.jsonp", "wb", buffering=0) as fifo:
                for piece in pieces:
                    fifo.write(piece)
                    time.sleep(pause)

        writer = threading.Thread(target=feed)
        writer.start()
        run = self.run_mkqv()
        writer.join()
        return run

    def write(self, name, data):
        (self.dir / name).write_bytes(data if isinstance(data, bytes) else data.encode())

    def folder(self):
        """Name to bytes for every file, "<folder>" for folders, "-> target" for links."""
        held = {}
        for path in self.dir.iterdir():
            if path.is_symlink():
                held[path.name] = "-> " + os.readlink(path)
            elif path.is_dir():
                held[path.name] = "<folder>"
            else:
                held[path.name] = path.read_bytes()
        return held

    def assertRun(self, run, status, out=b"", err=b""):
        self.assertBytes(run.err, err, "standard error")
        self.assertBytes(run.out, out, "standard output")
        self.assertEqual(run.status, status)

    def assertScript(self, expected):
        self.assertBytes((self.dir / "QV.cmd").read_bytes(), expected, "QV.cmd")

    def assertScriptRun(self, run, *identifiers):
        self.assertRun(run, 0, out=self.console(echo_of(*identifiers)))
        self.assertScript(script(*identifiers))

    def assertFolder(self, expected):
        """The folder holds exactly `expected` (as folder() gives it)."""
        held = self.folder()
        self.assertEqual(sorted(held), sorted(expected), "names in the folder")
        for name, content in expected.items():
            if isinstance(content, bytes) and isinstance(held[name], bytes):
                self.assertBytes(held[name], content, name)
            else:
                self.assertEqual(held[name], content, name)


@every_kernel
class TypicalRoad(MkqvTest):
    MANIFEST = ('cb({"book": {"title": "Notes", "pages": 2},\r\n "pages": [\r\n'
                '  {"id": "%s", "n": 1, "file": "scans/%s.jpg"},\r\n'
                '  {"id": "%s", "n": 2, "file": "scans/%s.jpg"}\r\n]});\r\n' % (A, A, UPPER, UPPER))

    def setUp(self):
        super().setUp()
        self.write("manifest.jsonp", self.MANIFEST)
        self.write(A + ".txt", "page one\n")
        self.write(UPPER + ".txt", "page two\n")

    def test_writes_and_echoes_one_line_per_identifier(self):
        self.assertScriptRun(self.run_mkqv(), A, UPPER)
        self.assertFolder({
            "manifest.jsonp": self.MANIFEST.encode(),
            A + ".txt": b"page one\n",
            UPPER + ".txt": b"page two\n",
            "QV.cmd": script(A, UPPER),
        })

    def test_arguments_change_nothing(self):
        for args in (["--help"], ["-o", "other.cmd", "manifest.jsonp"]):
            self.assertScriptRun(self.run_mkqv(args), A, UPPER)
            self.assertEqual(sorted(self.folder()),
                             sorted(["manifest.jsonp", A + ".txt", UPPER + ".txt", "QV.cmd"]))

    def test_second_run_numbers_from_01_again(self):
        self.assertScriptRun(self.run_mkqv(), A, UPPER)
        self.assertScriptRun(self.run_mkqv(), A, UPPER)


@every_kernel
class Manifests(MkqvTest):
    def test_identifiers_to_script(self):
        cases = [
            ("no quoted identifier", '{"id": 7, "name": "x"}', []),
            ("duplicates keep their own numbers", '"%s","%s","%s"' % (A, B, A), [A, B, A]),
            ("identifier followed by .jpg", '{"f": "%s.jpg"}' % A, [A]),
            ("CR dropped, CR LF closes", '"%s\r%s" "%s\r\n"' % (A[:9], A[9:], B), [A, B]),
            ("Ctrl-Z hides the rest", '"%s"\x1a"%s"' % (A, B), [A]),
            ("NUL and 0xFF are ordinary", '"\x00","\xff","%s"' % B, [B]),
            # The quote after "ab" closes it and is used up: A is no candidate, and its
            # closing quote opens B. The spaces after a case keep it off the end of the block,
            # which the plain loop alone scans.
            ("a short string's closing quote before an identifier", '"ab"%s"%s"%s' % (A, B, " " * 200), [B]),
            # README's example: the ninth character, a letter, closes "abcdefgh" and is used
            # up, and the string's own closing quote opens B.
            ("a letter in ninth place before a closing quote", '"abcdefghi"%s"%s' % (B, " " * 200), [B]),
            # A quote-free stretch that the survey skips up to a quote in the first group of
            # its second word of groups, 16 KiB in.
            ("a quote 16 KiB in, past quote-free bytes",
             '"%s"%s"%s"%s' % (A, " " * (16394 - 38), B, " " * 300), [A, B]),
            # A chunk with a quote, then one whose first 48 bytes hold none.
            ("a quote in a chunk's last 16 bytes", '"ab"%s"%s"%s' % (" " * 110, A, " " * 200), [A]),
        ]
        for name, manifest, identifiers in cases:
            with self.subTest(name):
                self.write("manifest.jsonp", manifest.encode("latin-1"))
                self.assertScriptRun(self.run_mkqv(), *identifiers)

    def test_numbers_grow_past_two_digits(self):
        identifiers = [numbered_id(n) for n in range(1, 121)]
        self.write("manifest.jsonp", ",".join('"%s"' % i for i in identifiers))
        run = self.run_mkqv()
        self.assertScriptRun(run, *identifiers)
        lines = (self.dir / "QV.cmd").read_bytes().split(b"\r\n")
        self.assertTrue(lines[8].endswith(b" 09.jpg") and lines[9].endswith(b" 10.jpg"))
        self.assertTrue(lines[99].endswith(b" 100.jpg"))

    def test_empty_manifest_empties_an_old_script(self):
        self.write("manifest.jsonp", b"")
        self.write("QV.cmd", b"rename old.txt 01.jpg\r\n")
        self.assertRun(self.run_mkqv(), 0)
        self.assertFolder({"manifest.jsonp": b"", "QV.cmd": b""})


def utf16(text, order):
    """`text` as Notepad's "Unicode" save or PowerShell's `>` writes it: a byte order mark,
    then its UTF-16 code units in `order` ("le" or "be")."""
    return ("\ufeff" + text).encode("utf-16-" + order)


@every_kernel
class Utf16Manifests(MkqvTest):
    """A manifest that starts with a UTF-16 byte order mark gives the script and the echo of
    the same text in UTF-8, in either byte order."""
    TEXTS = [
        ("a JSONP manifest with CR LF lines", TypicalRoad.MANIFEST, [A, UPPER]),
        # Each of these units has a quote, a letter or a CR for one of its bytes.
        ("U+2022 is no quote", '\u2022%s" "%s"' % (A, B), [B]),
        ("U+0141 is no letter", '"%s\u0141%s" "%s"' % (A[:10], A[11:], B), [B]),
        ("U+0D0A is no CR", '"%s\u0d0a%s" "%s"' % (A[:20], A[20:], B), [B]),
        ("U+1A22 is neither Ctrl-Z nor quote", '"%s"\u1a22"%s"' % (A, B), [A, B]),
        ("U+001A hides the rest", '"%s"\x1a"%s"' % (A, B), [A]),
        ("a surrogate pair closes a candidate", '"%s\U0001f600%s" "%s\U0001f600"' % (A[:20], A[20:], B), [B]),
        ("titles in other scripts", '{"t": "\u0141\u00f3d\u017a \u65e5\u672c", "id": "%s"}' % A, [A]),
    ]

    def test_gives_the_script_of_its_utf8_form(self):
        for name, text, identifiers in self.TEXTS:
            for form, data in [("UTF-8", text.encode()), ("UTF-16LE", utf16(text, "le")),
                               ("UTF-16BE", utf16(text, "be"))]:
                with self.subTest(name, form=form):
                    self.write("manifest.jsonp", data)
                    self.assertScriptRun(self.run_mkqv(), *identifiers)

    def test_other_encodings_read_as_bytes(self):
        text = '{"id": "%s"}' % A
        cases = [
            # Without a mark, the NUL byte of every ASCII unit closes each candidate.
            ("UTF-16LE without a mark", text.encode("utf-16-le"), []),
            ("UTF-16BE without a mark", text.encode("utf-16-be"), []),
            ("a UTF-8 mark", b"\xef\xbb\xbf" + text.encode(), [A]),
            ("a mark alone", b"\xff\xfe", []),
            ("a lone last byte is no character", utf16('"' + A[:35], "le") + A[35:].encode(), []),
            ("0xFF before the text", b"\xff" + text.encode(), [A]),
        ]
        for name, data, identifiers in cases:
            with self.subTest(name):
                self.write("manifest.jsonp", data)
                self.assertScriptRun(self.run_mkqv(), *identifiers)

    def test_identifiers_across_read_blocks(self):
        # A UTF-16 block holds half as many characters as the bytes read: the ends of 41
        # blocks of 128 Ki characters fall at each of the 41 offsets of a line in turn.
        identifiers = [numbered_id(n) for n in range(1, READ_BLOCK // 2 + 2)]
        text = "".join('"%s",\r\n' % i for i in identifiers)
        for order in ("le", "be"):
            with self.subTest(order=order):
                self.write("manifest.jsonp", utf16(text, order))
                self.assertScriptRun(self.run_mkqv(), *identifiers)

    @posix_only
    def test_from_a_fifo_in_odd_sized_writes(self):
        # Each write ends inside a code unit, the first inside the mark.
        data = utf16(TypicalRoad.MANIFEST, "le")
        sizes = [1, 2, 3, 5, 7, 9, 11, 13, 17]
        pieces = []
        while data:
            size = sizes[len(pieces) % len(sizes)]
            pieces.append(data[:size])
            data = data[size:]
        self.assertScriptRun(self.run_mkqv_on_a_fifo(pieces, 0.002), A, UPPER)


class CannotOpen(MkqvTest):
    """Every way that the manifest or QV.cmd cannot be opened: status 1, the one message, and
    the folder as it stood, an old QV.cmd whole. A case that sets file modes runs
    unprivileged, which needs POSIX. In what a folder holds, "-> target" is a symbolic link."""
    MANIFEST = ('"%s"' % A).encode()
    OLD = b"old\r\n"
    # What the folder holds, the modes then set ("." for the folder's own), and the message.
    CASES = {
        "no manifest": ({}, {}, NO_INPUT),
        "no manifest, an old script": ({"QV.cmd": OLD}, {}, NO_INPUT),
        "a folder named like the manifest": ({"manifest.jsonp": FOLDER, "QV.cmd": OLD}, {}, NO_INPUT),
        "a folder named like the script": ({"manifest.jsonp": MANIFEST, "QV.cmd": FOLDER}, {}, NO_OUTPUT),
        "an unreadable manifest": ({"manifest.jsonp": MANIFEST}, {"manifest.jsonp": 0o200}, NO_INPUT),
        "a read-only script": ({"manifest.jsonp": MANIFEST, "QV.cmd": OLD}, {"QV.cmd": 0o444}, NO_OUTPUT),
        "a read-only folder": ({"manifest.jsonp": MANIFEST}, {".": 0o555}, NO_OUTPUT),
        # QV.cmd leads to the manifest's own file: emptying it would lose the manifest unread.
        "the script hard-linked to the manifest": ({"manifest.jsonp": MANIFEST, "QV.cmd": HARD_LINK}, {}, NO_OUTPUT),
        "the script a link to the manifest": ({"manifest.jsonp": MANIFEST, "QV.cmd": "-> manifest.jsonp"}, {}, NO_OUTPUT),
        "the script a link to the manifest's full path":
            ({"manifest.jsonp": MANIFEST, "QV.cmd": "-> {folder}/manifest.jsonp"}, {}, NO_OUTPUT),
        "the manifest a link to the script": ({"QV.cmd": MANIFEST, "manifest.jsonp": "-> QV.cmd"}, {}, NO_OUTPUT),
    }

    def test_each_way_leaves_the_folder_as_it_stood(self):
        for name, (held, modes, message) in self.CASES.items():
            with self.subTest(name):
                if modes and OPTIONS.system != "posix":
                    self.skipTest("sets file modes: POSIX-only, run by the native and the emulated legs")
                self.dir = self.fresh_folder()
                expected = {}
                for entry, content in held.items():
                    expected[entry] = content
                    if content == FOLDER:
                        (self.dir / entry).mkdir()
                    elif content == HARD_LINK:
                        os.link(self.dir / "manifest.jsonp", self.dir / entry)
                        expected[entry] = self.MANIFEST
                    elif isinstance(content, str) and content.startswith("-> "):
                        expected[entry] = content.format(folder=self.dir)
                        (self.dir / entry).symlink_to(expected[entry][3:])
                    else:
                        self.write(entry, content)
                for entry, mode in modes.items():
                    os.chmod(self.dir / entry, mode)
                self.assertRun(self.run_mkqv(unprivileged=bool(modes)), 1, err=self.console(message))
                self.assertFolder(expected)

    def test_a_link_to_another_file_takes_the_script(self):
        self.write("manifest.jsonp", self.MANIFEST)
        self.write("other.cmd", self.OLD)
        (self.dir / "QV.cmd").symlink_to("other.cmd")
        self.assertRun(self.run_mkqv(), 0, out=self.console(echo_of(A)))
        self.assertFolder({"manifest.jsonp": self.MANIFEST, "other.cmd": script(A), "QV.cmd": "-> other.cmd"})


@every_kernel
class AcrossReadBlocks(MkqvTest):
    """Manifests of several read blocks, each of one kind: what the scanner learnt of one
    block, how it must take its CRs and whether to survey it, carries on to the next, and
    an identifier stands across the end of each."""
    KINDS = {
        "quote-free": (b"no quote here ", None),
        "sparse": (b"text without quotes\n", b'"%s" '),
        "short strings": (b'"ab",', b'{"id":"%s"},'),
        "CR LF lines": (b'"ab",\r\n', b'{"id": "%s"},\r\n'),
        "CRs that matter": (b'"a\rb",', b'"%s\r",'),
    }

    def manifest(self, kinds, ctrl_z=False):
        """A block of each kind in turn, an identifier in every 64th unit of filling; the
        identifiers of the manifest, in order. With `ctrl_z`, a Ctrl-Z halfway through the
        last block hides the rest."""
        data, found = bytearray(), []
        for number, kind in enumerate(kinds, 1):
            filling, with_identifier = self.KINDS[kind]
            end = number * READ_BLOCK - 20 * number  # a straddling identifier's start
            units = 0
            while len(data) + len(filling) <= end - 100:
                if units % 64 == 63 and with_identifier:
                    identifier = numbered_id(len(found) + 1)
                    data += with_identifier.replace(b"%s", identifier.encode())
                    found.append(identifier)
                else:
                    data += filling
                units += 1
                if ctrl_z and number == len(kinds) and len(data) >= end - READ_BLOCK // 2:
                    data += b"\x1a" + b'"%s"' % A.encode() * 100
                    return bytes(data), found
            data += b" " * (end - len(data))
            identifier = numbered_id(len(found) + 1)
            data += b'"%s" ' % identifier.encode()
            found.append(identifier)
        return bytes(data), found

    def test_blocks_of_every_kind_in_turn(self):
        orders = [
            ["quote-free", "short strings", "CR LF lines", "CRs that matter", "quote-free", "short strings"],
            ["CR LF lines", "quote-free", "short strings", "short strings", "CRs that matter", "CRs that matter"],
            ["short strings", "CRs that matter", "quote-free", "sparse", "CR LF lines"],
            ["sparse", "short strings", "quote-free", "CR LF lines", "sparse"],
        ]
        for kinds in orders:
            for ctrl_z in (False, True):
                with self.subTest(kinds=kinds, ctrl_z=ctrl_z):
                    data, found = self.manifest(kinds, ctrl_z)
                    self.write("manifest.jsonp", data)
                    run = self.run_mkqv()
                    self.assertEqual((run.status, run.err), (0, b""))
                    self.assertScript(script(*found))


@unittest.skipIf(sys.platform != "linux", "needs Linux devices")
class Faults(MkqvTest):
    @posix_only
    def test_full_disk_is_reported(self):
        # Nothing reaches the device, so the echo shows no line, whether the script would be
        # a line or span about twenty blocks; that the pass stops at the first failed block is
        # test_full_disk_stops_reading_at_once's case.
        many = "\n".join('"%s"' % numbered_id(n) for n in range(1, 80001))
        for name, manifest in (("two lines", '"%s","%s"' % (A, B)), ("twenty blocks", many)):
            with self.subTest(name):
                self.write("manifest.jsonp", manifest)
                (self.dir / "QV.cmd").unlink(missing_ok=True)
                (self.dir / "QV.cmd").symlink_to("/dev/full")
                self.assertRun(self.run_mkqv(), 1, err=self.console(NO_WRITE))

    @posix_only
    def test_full_disk_stops_reading_at_once(self):
        # A manifest that keeps coming, through a FIFO held open: mkqv must not read past the
        # block whose lines it could not write, or it would wait here for good.
        os.mkfifo(self.dir / "manifest.jsonp")
        (self.dir / "QV.cmd").symlink_to("/dev/full")
        identifiers = [numbered_id(n) for n in range(1, 8001)]  # more than a read block
        written = threading.Event()
        done = threading.Event()

        def feed():
            with open(self.dir / "manifest.jsonp", "wb", buffering=0) as fifo:
                try:
                    fifo.write("".join('"%s",\n' % i for i in identifiers).encode())
                except BrokenPipeError:  # mkqv stopped reading, as it should
                    pass
                written.set()
                done.wait(timeout=30)

        writer = threading.Thread(target=feed)
        writer.start()
        child = subprocess.Popen(self.command(), cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            self.fail("mkqv read on after the failed write (manifest written whole: %s)"
                      % written.is_set())
        finally:
            done.set()
            writer.join()
        self.assertRun(Run(child.returncode, out, err), 1, err=self.console(NO_WRITE))

    @posix_only
    def test_read_and_write_failures_are_both_reported(self):
        # The terminal that the manifest is read from hangs up, and the script is on a full
        # device: the read failure is reported first, the write failure second, and no line
        # is echoed, since none reached the device.
        master, slave = os.openpty()
        self.addCleanup(os.close, slave)
        (self.dir / "manifest.jsonp").symlink_to(os.ttyname(slave))
        (self.dir / "QV.cmd").symlink_to("/dev/full")
        os.write(master, ('"%s"\n' % A).encode())
        child = subprocess.Popen(self.command(), cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.wait_until_read(slave, child)
        os.close(master)
        out, err = child.communicate(timeout=60)
        self.assertRun(Run(child.returncode, out, err), 1, err=self.console(NO_READ + NO_WRITE))

    @posix_only
    def test_closed_echo_pipe_leaves_the_script_whole(self):
        identifiers = [numbered_id(n) for n in range(1, 20001)]
        self.write("manifest.jsonp", "\n".join('"%s"' % i for i in identifiers))
        child = subprocess.Popen(self.command(), cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        head = child.stdout.read(10)
        child.stdout.close()
        err = child.stderr.read()
        child.stderr.close()
        self.assertEqual(child.wait(timeout=60), 0)
        self.assertEqual((head, err), (b"rename 000", b""))
        self.assertScript(script(*identifiers))

    @posix_only
    def test_read_error_is_reported_after_the_lines_so_far(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, slave)
        (self.dir / "manifest.jsonp").symlink_to(os.ttyname(slave))
        os.write(master, ('"%s"\n' % A).encode())
        child = subprocess.Popen(self.command(), cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.wait_until_read(slave, child)
        os.close(master)  # the terminal hangs up: the next read fails with EIO
        out, err = child.communicate(timeout=60)
        self.assertRun(Run(child.returncode, out, err), 1,
                       out=self.console(echo_of(A)), err=self.console(NO_READ))
        self.assertScript(script(A))

    def wait_until_read(self, slave, child):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            pending = struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0" * 4))[0]
            if pending == 0 and (self.dir / "QV.cmd").exists():
                time.sleep(0.2)
                return
            self.assertIsNone(child.poll())
            time.sleep(0.01)
        self.fail("mkqv never read the terminal")


class CommandInterpreter(MkqvTest):
    IDENTIFIERS = [numbered_id(n) for n in range(1, 22)] + [
        UPPER,
        "ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST",
        "-" * 36,
        "ZZZZZZZZ-zzzz-9999-yyyy-000000000000",
    ]

    @windows_only
    def test_script_renames_every_file(self):
        pages = ",\r\n".join('  {"id": "%s", "image": "%s.jpg", "n": %d}' % (i, i, n)
                              for n, i in enumerate(self.IDENTIFIERS, 1))
        self.write("manifest.jsonp", 'load({"pages": [\r\n%s\r\n]});\r\n' % pages)
        for n, identifier in enumerate(self.IDENTIFIERS, 1):
            self.write(identifier + ".txt", "contents of page %d\n" % n)
        self.assertEqual(self.run_mkqv().status, 0)

        # The last line's rename fails, so the interpreter's status is that failure's.
        subprocess.run(shlex.split(OPTIONS.launcher) + ["cmd", "/c", "QV.cmd"], cwd=self.dir,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

        # Each page is named twice: its first line renames it, the second finds it gone.
        expected = {"manifest.jsonp", "QV.cmd"}
        for n, identifier in enumerate(self.IDENTIFIERS, 1):
            renamed = "%02d.jpg" % (2 * n - 1)
            self.assertEqual((self.dir / renamed).read_bytes(), b"contents of page %d\n" % n)
            expected.add(renamed)
        self.assertEqual(set(self.folder()), expected)


RENAME_LINE = re.compile(rb"rename [A-Za-z0-9-]{8}-[A-Za-z0-9-]{27}\.txt ([0-9]{2,})\.jpg\r\n")


class HostileInput(MkqvTest):
    HUGE = 256 << 20

    def write_huge(self, head, fill, tail):
        with open(self.dir / "manifest.jsonp", "wb") as manifest:
            manifest.write(head)
            block = fill * (1 << 20)
            for _ in range(self.HUGE >> 20):
                manifest.write(block)
            manifest.write(tail)

    def peak_kib(self):
        """Runs mkqv under GNU time and returns its peak resident memory in KiB; measured
        from Python itself, the figure would include the interpreter's own pages. Under an
        emulator it is the emulator's, which holds the program's pages and a constant
        share of its own."""
        report = self.dir / "peak"
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), *self.command()],
                              cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        peak = int(report.read_text().split()[-1])
        report.unlink()
        return peak

    @posix_only
    def test_huge_manifests_stream_in_constant_memory(self):
        self.write("manifest.jsonp", '"%s"' % A)
        tiny = self.peak_kib()
        for name, head, fill, tail in [("no quote at all", b"", b"x", b""),
                                       ("one huge quoted string", b'"', b"x", b'"')]:
            with self.subTest(name):
                self.write_huge(head, fill, tail)
                peak = self.peak_kib()
                self.assertScript(b"")
                self.assertLess(peak, tiny + 2048, "%d KiB against %d KiB" % (peak, tiny))
                if not OPTIONS.sanitized:
                    self.assertLess(peak, 16 << 10)

    @every_kernel
    @posix_only
    def test_manifest_from_a_fifo(self):
        pieces = [b'cb({"pages": [{"id": "', A[:20].encode(), A[20:].encode(),
                  b'"}, {"id": "%s"}' % B.encode(), b"]});\r\n"]
        self.assertScriptRun(self.run_mkqv_on_a_fifo(pieces, 0.05), A, B)

    def test_console_sees_each_line_as_it_is_found(self):
        # On the Windows leg the terminal is the program's console: Wine draws the console on
        # it with escape sequences, so the case compares what the terminal shows.
        os.mkfifo(self.dir / "manifest.jsonp")
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        child = subprocess.Popen(self.command(), cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        seen = b""
        with open(self.dir / "manifest.jsonp", "wb", buffering=0) as fifo:
            for number, identifier in enumerate([A, B], 1):
                # The manifest is read in blocks of up to 256 KiB: the padding completes one.
                fifo.write(b'"%s",\n' % identifier.encode() + b" " * (256 << 10))
                # Waits for the line to be shown, its line end too, then checks the bytes that
                # showed it.
                shown = [line(i, n) for n, i in enumerate([A, B][:number], 1)]
                received = "".join(each + "\r\n" for each in shown).encode()  # the terminal adds CR
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and (
                        screen(seen) != shown if OPTIONS.system == "windows" else len(seen) < len(received)):
                    if select.select([master], [], [], 0.1)[0]:
                        seen += os.read(master, 4096)
                if OPTIONS.system == "windows":
                    self.assertEqual(screen(seen), shown, "the console, from %r" % seen)
                else:
                    self.assertBytes(seen, received, "the terminal")
                # A line shows only once it is in QV.cmd.
                self.assertScript(script(*[A, B][:number]))
        self.assertEqual((child.wait(timeout=60), child.stderr.read()), (0, b""))
        child.stderr.close()
        self.assertScript(script(A, B))

    @every_kernel
    def test_every_byte_value(self):
        inside, between, expected = [], [], []
        for value in range(256):
            byte = bytes([value])
            if value == 0x1A:
                continue
            inside.append(b'"' + A[:20].encode() + byte + A[20:].encode() + b'"')
            if value == 0x0D:
                expected.append(A)
            elif byte.isalnum() or byte == b"-":
                expected.append((A[:20] + chr(value) + A[20:])[:36])
        for value in range(256):
            if value == 0x1A:
                continue
            between.append(b'"' + A.encode() + b'"' + bytes([value]) + b'"' + B.encode() + b'"')
            # A quote between the two closes at B's opening quote, which is then used up.
            expected.extend([A] if value == ord('"') else [A, B])
        hidden = b'"%s"\x1a"%s"' % (B.encode(), A.encode())
        expected.append(B)
        self.write("manifest.jsonp", b",\n".join(inside + between) + b",\n" + hidden)
        self.assertScriptRun(self.run_mkqv(), *expected)

    @every_kernel
    def test_shell_metacharacters_never_reach_the_script(self):
        manifest = ('{"a": "%s&del *.*", "b": "%s|format", "c": "%s>%%TEMP%%\\x", '
                    '"d": "%s^", "e": "& | %% ^ > < ( ) ! \\"%s\\" ;", "f": "%s echo"}'
                    % (A, B, UPPER, A, B, UPPER))
        self.write("manifest.jsonp", manifest)
        self.assertScriptRun(self.run_mkqv(), A, B, UPPER, A, B, UPPER)
        lines = (self.dir / "QV.cmd").read_bytes().splitlines(keepends=True)
        self.assertTrue(all(RENAME_LINE.fullmatch(each) for each in lines))


class AfterAFailure(MkqvTest):
    """After a failed write QV.cmd holds the lines that reached it whole and nothing of the
    line that was cut: run as it stands, it renames a prefix of the files right and no file
    to a cut name. The echo shows exactly those lines, which the user reads to know what
    will be renamed."""
    IDENTIFIERS = [numbered_id(n) for n in range(1, 6001)]

    def setUp(self):
        super().setUp()
        self.manifest = "\n".join('"%s"' % i for i in self.IDENTIFIERS).encode()
        self.whole = script(*self.IDENTIFIERS)

    def assertCutAtALineEnd(self, run, written, room):
        """The run failed to write, what it left in QV.cmd, `written`, is the whole lines of
        the script's first `room` bytes, and the echo is those lines with the console's line
        ends."""
        self.assertEqual((run.status, run.err), (1, self.console(NO_WRITE)), "room for %d bytes" % room)
        self.assertBytes(written, whole_lines_of(self.whole[:room]), "QV.cmd with room for %d bytes" % room)
        self.assertTrue(all(RENAME_LINE.fullmatch(each) for each in written.splitlines(keepends=True)))
        self.assertBytes(run.out, self.console(written.decode().replace("\r\n", "\n")),
                         "standard output with room for %d bytes" % room)

    def test_file_size_limit_at_every_offset_of_a_line(self):
        self.write("manifest.jsonp", self.manifest)
        # The lines from 1000 on are 58 bytes long; the limits cut the 1500th at each of its
        # bytes and at its end, and a few others cut the first line, a block and the last line.
        start = len(script(*self.IDENTIFIERS[:1499]))
        line_length = len(script(*self.IDENTIFIERS[:1500])) - start
        limits = [start + offset for offset in range(line_length + 1)]
        limits += [0, 1, 57, WRITE_BLOCK, WRITE_BLOCK + 1, len(self.whole) - 1]
        for limit in limits:
            with self.subTest(limit=limit):
                run = self.run_limited(limit)
                self.assertCutAtALineEnd(run, (self.dir / "QV.cmd").read_bytes(), limit)
        self.assertScriptRun(self.run_limited(len(self.whole)), *self.IDENTIFIERS)

    @posix_only
    def test_write_only_script_is_cut_too(self):
        # A QV.cmd that its owner may write but not read is cut back all the same.
        self.write("manifest.jsonp", self.manifest)
        self.write("QV.cmd", b"old\r\n")
        os.chmod(self.dir / "QV.cmd", 0o200)
        limit = 1000
        run = self.run_limited(limit, unprivileged=True)
        os.chmod(self.dir / "QV.cmd", 0o600)
        self.assertCutAtALineEnd(run, (self.dir / "QV.cmd").read_bytes(), limit)

    def test_failed_close_is_cut_too(self):
        # The file system loses the last bytes of QV.cmd and says so only at its close, which
        # the library preloaded makes happen: QV.cmd is cut to its whole lines all the same.
        if not OPTIONS.close_fault:
            self.skipTest("needs the library that fails a close, which a native Linux build has")
        self.write("manifest.jsonp", self.manifest)
        lost = 10
        run = self.run_mkqv(env={"LD_PRELOAD": OPTIONS.close_fault, "CLOSE_FAILS_LOSING": str(lost)})
        self.assertCutAtALineEnd(run, (self.dir / "QV.cmd").read_bytes(), len(self.whole) - lost)

    def run_limited(self, limit, unprivileged=False):
        """Runs mkqv with files limited to `limit` bytes. The launcher and mkqv inherit
        SIGXFSZ ignored, so that a write past the limit fails rather than kills them. Wine's
        server, which writes files for the .exe too, must be running already: one that the
        limited process started would inherit the limit, and Wine dies when its server
        meets it."""
        if OPTIONS.system == "windows":  # detached from the case's pipes, which it would hold
            subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return self.run_mkqv(unprivileged=unprivileged, before=limit_file_size)

    def test_full_disk(self):
        # A tmpfs of so many pages fills at a page's end, which falls at another offset of
        # a line for each size, in the first block, in the second and last, or in the C
        # library's own buffer; the manifest lies outside it.
        self.write("manifest.jsonp", self.manifest)
        disk = self.dir / "disk"
        disk.mkdir()
        pages = range(1, 85) if OPTIONS.system == "posix" else (1, 2, 13, 30, 64, 70, 84)
        for count in pages:
            with self.subTest(pages=count):
                self.mount_small_disk(disk, count)
                room = self.room_on(disk)
                self.assertLess(room, len(self.whole))
                run = self.run_mkqv(cwd=disk)
                written = (disk / "QV.cmd").read_bytes()
                subprocess.run(["umount", str(disk)], check=True)
                self.assertCutAtALineEnd(run, written, room)

    def mount_small_disk(self, disk, pages):
        """Mounts a tmpfs of `pages` pages on `disk`, with the manifest's link on it. Only root
        can; a CI run, which runs as root, fails where it cannot rather than skip the case."""
        def cannot(why):
            if os.environ.get("CI") == "true":
                self.fail("a full disk needs a tmpfs, and CI runs as root: " + why)
            self.skipTest("a full disk needs a tmpfs: " + why)
        if not as_root():
            cannot("only root can mount one")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (pages * resource.getpagesize()),
                                  "tmpfs", str(disk)], capture_output=True)
        if mounted.returncode != 0:
            cannot(mounted.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", str(disk)], capture_output=True)
        (disk / "manifest.jsonp").symlink_to(self.dir / "manifest.jsonp")

    def room_on(self, disk):
        """The bytes that one file can take on `disk`, found by filling it."""
        probe = disk / "probe"
        with open(probe, "wb", buffering=0) as filling:
            try:
                while True:
                    filling.write(b"\0" * 4096)
            except OSError:
                pass
        room = probe.stat().st_size
        probe.unlink()
        return room


class StandardStreams(MkqvTest):
    """A closed standard descriptor must not let the manifest or the script take its number:
    the echo would then go into the script, or the script into the echo."""

    def test_closed_standard_descriptors(self):
        self.write("manifest.jsonp", '"%s","%s"' % (A, B))
        for closed in [(0, 1), (1,), (0, 1, 2), (2,)]:
            with self.subTest(closed=closed):
                run = self.run_mkqv(before=lambda: [os.close(fd) for fd in closed])
                self.assertEqual(run.status, 0)
                if 1 not in closed:
                    self.assertBytes(run.out, self.console(echo_of(A, B)), "standard output")
                self.assertBytes(run.err, b"", "standard error")
                self.assertFolder({"manifest.jsonp": ('"%s","%s"' % (A, B)).encode(), "QV.cmd": script(A, B)})

    @posix_only
    def test_small_stack(self):
        if OPTIONS.launcher:
            self.skipTest("an emulator gives the program a stack of its own size")
        identifiers = [numbered_id(n) for n in range(1, 20001)]
        self.write("manifest.jsonp", "\n".join('"%s"' % i for i in identifiers))
        stack = 256 << 10
        run = self.run_mkqv(before=lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, stack)))
        self.assertScriptRun(run, *identifiers)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("--system", choices=["posix", "windows"], default="posix")
    parser.add_argument("--eol", choices=["lf", "crlf"], default="lf")
    parser.add_argument("--sanitized", action="store_true",
                        help="the binary carries sanitizers: no absolute memory bound")
    parser.add_argument("--close-fault", default="",
                        help="a library that, preloaded, makes the close of QV.cmd fail")
    parser.add_argument("--manifest-cases", action="store_true",
                        help="only the cases marked every_kernel")
    parser.add_argument("-k", dest="patterns", action="append", default=[], metavar="PATTERN",
                        help="only the cases whose names hold PATTERN, case-sensitive, as unittest's -k "
                             "takes it (a pattern with * is matched whole); repeatable; an error where "
                             "no case matches")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.binary = os.path.abspath(OPTIONS.binary)
    if OPTIONS.close_fault:
        OPTIONS.close_fault = os.path.abspath(OPTIONS.close_fault)
    chosen = selected(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]), OPTIONS.patterns,
                      marked_every_kernel if OPTIONS.manifest_cases else lambda case: True)
    if OPTIONS.patterns and not chosen:
        parser.error("no case%s matches -k %s" % (" marked every_kernel" if OPTIONS.manifest_cases else "",
                                                   " -k ".join(OPTIONS.patterns)))
    if not OPTIONS.manifest_cases:
        rest += [argument for pattern in OPTIONS.patterns for argument in ("-k", pattern)]
        unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
    skip_unless_kernel_runs()
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(chosen)).wasSuccessful() else 1)


def marked_every_kernel(case):
    """True for a case that every_kernel marks, itself or its class."""
    return getattr(case, "every_kernel", False) or getattr(getattr(case, case._testMethodName), "every_kernel", False)


# The status with which a test-only build that fixes its kernel stops where the processor
# lacks that kernel; ctest takes it for a skip. A build that lacks its own kernel stops with
# another, which fails every case.
PROCESSOR_LACKS_KERNEL = 77


def skip_unless_kernel_runs():
    """Ends the run as a skip that says why, where this processor lacks the kernel that the
    binary is fixed to, and as a failure where the binary lacks it: its first run, on an
    empty manifest, tells."""
    with tempfile.TemporaryDirectory(prefix="mkqv-") as folder:
        pathlib.Path(folder, "manifest.jsonp").write_bytes(b"")
        done = subprocess.run(shlex.split(OPTIONS.launcher) + [OPTIONS.binary], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    said = done.stderr.decode(errors="replace").strip()
    if done.returncode == PROCESSOR_LACKS_KERNEL:
        print("== %s SKIPPED: needs a processor that runs its kernel (%s)"
              % (os.path.basename(OPTIONS.binary), said))
        sys.exit(PROCESSOR_LACKS_KERNEL)
    if done.returncode != 0:
        print("%s on an empty manifest: status %d, %r" % (OPTIONS.binary, done.returncode, said))
        sys.exit(1)


if __name__ == "__main__":
    main()
