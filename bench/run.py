#!/usr/bin/python3
"""Measures mkqv against the machine's limit on generated manifests of three shapes, and the
Windows build under Wine against the native build, and writes the figures to
bench/RESULTS.md.

    run.py MKQV FLOOR [--windows-exe MKQV.EXE FLOOR.EXE]... [--size 256M] [--runs 15]
           [--peer-runs 3] [--stream-size 4G] [--work DIR] [--results FILE]

FLOOR is bench/floor.cpp built: it reads the manifest with read(2) and writes as many bytes
to QV.cmd and to standard output as mkqv does with write(2), without looking at them, in the
sizes measured fastest on this machine rather than mkqv's, so mkqv / floor is what scanning
and formatting cost, and whatever mkqv's own block sizes cost beyond the fastest.

In one run, for each manifest (jsonp, dense, sparse):
- wall time: hyperfine medians of --runs runs of mkqv and the floor, after a warm-up,
  QV.cmd removed before each run of either;
- user and system time: medians of --runs more runs of each, interleaved and timed by
  wait4 (Debian 12's hyperfine reports only their means), each turn mkqv then the floor,
  and from the same runs the median of mkqv's wall time over the floor's in each turn;
- wc -l, rg | awk and a Python regular expression as other tools, with fewer runs;
- a perf profile (cpu-clock: virtual machines have no hardware counters) of jsonp and dense;
- the jsonp text in UTF-16 (generate.py --utf16): mkqv against the floor on that file in
  turns, its ratio against the UTF-8 jsonp's, its outputs against the UTF-8 one's, a profile.
With --windows-exe and wine, for each .exe given (the 32-bit and the 64-bit one, each with
bench/floor.cpp built for it, which reads and writes with ReadFile and WriteFile): its compute
against the native build's, as the user-mode time that perf's cpu-clock samples find in each
program's own code; its wall time against its floor's under Wine, in turns, beside Wine's own
start-up on an empty manifest; its profile by shared object; and its QV.cmd and echo against
the native build's on every manifest. A 64-bit .exe runs in the wine64 loader itself. Peak memory comes from
GNU time on the files and on a jsonp stream of --stream-size through a FIFO.

Standard output of every timed program is /dev/null; progress goes to standard error. Run it
under taskset to keep it off cores that others load; the report names the cores it ran on.
Nothing is asserted: the tables say which goal is met. The sections of the results file that
KEPT_SECTIONS names are measured by other means, and are carried over as they stand.
"""

import argparse
import hashlib
import json
import os
import pathlib
import platform
import re
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SHAPES = ("jsonp", "dense", "sparse")
# The largest wall-time ratio mkqv / floor that each manifest may reach.
FLOOR_GOALS = {"jsonp": 1.35, "dense": 1.35, "sparse": 1.15}
# The manifest whose text is also measured in UTF-16, and the largest ratio of its mkqv / floor
# in turns to that of the same text in UTF-8: narrowing the code units may cost this much.
UTF16_SHAPE = "jsonp"
UTF16_GOAL = 1.10
# The largest ratio of each .exe's user time under Wine, less Wine's start-up, to the native
# build's, by the .exe's pointer width: the 64-bit one does the native build's work, the
# 32-bit one has half the registers and splits 64-bit masks in two. Sparse is left out: its
# few ms of user time are below what process accounting resolves here.
WINE_SHAPES = ("jsonp", "dense")
WINE_GOALS = {"win32": 1.6, "win64": 1.1}
# Peak memory: under this, and the stream within this of the file of the same shape.
PEAK_LIMIT_KIB = 4096
PEAK_SPREAD_KIB = 300
PROFILE_LINES = 8
# A program's own compute: perf's user-mode cpu-clock samples, one each this many ns, that
# fall in the program's own code, neither the C library's nor Wine's nor the kernel's.
COMPUTE_PERIOD_NS = 50000
# Sections of the results file that this script does not measure, kept when it rewrites it:
# the ledger of what each mechanism of the fast path buys, the figures behind choices in the
# code, and the cost of the Linux build's hardening, each measured against a build without
# the mechanism, with the other choice or without the hardening.
KEPT_SECTIONS = ("What each mechanism buys", "Figures behind choices in the code", "What hardening costs")
PATTERN = '"[A-Za-z0-9-]{8}-[A-Za-z0-9-]{27}'
AWK = '{printf "rename %s.txt %02d.jpg\\r\\n", substr($0, 2), NR}'
PEERS = {
    "wc -l": ("wc", "wc -l manifest.jsonp"),
    "rg+awk": ("rg", "rg -o '%s' manifest.jsonp | awk '%s' > QV-rg.cmd" % (PATTERN, AWK)),
    "python re": ("/usr/bin/python3",
                  "/usr/bin/python3 %s" % shlex.quote(str(HERE / "peer_regex.py"))),
}
START = time.monotonic()


def progress(message):
    print("== [%4.0f s] %s" % (time.monotonic() - START, message), file=sys.stderr, flush=True)


def generate(shape, size, path, utf16=False):
    with open(path, "wb") as out:
        subprocess.run(["/usr/bin/python3", str(HERE / "generate.py"), shape, size,
                        *(["--utf16"] if utf16 else [])], stdout=out, check=True)


def count_quotes(path):
    quotes = 0
    with open(path, "rb") as manifest:
        while block := manifest.read(1 << 20):
            quotes += block.count(b'"')
    return quotes


def hyperfine(folder, commands, runs, shell=True):
    """Wall-time medians in seconds, by name; `commands` maps names to command lines."""
    report = folder / "hyperfine.json"
    subprocess.run(["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "basic",
                    "--prepare", "rm -f QV.cmd", "--export-json", str(report),
                    *([] if shell else ["--shell=none"]), *commands.values()],
                   cwd=folder, check=True, stdout=sys.stderr)
    results = json.loads(report.read_text())["results"]
    return {name: result["median"] for name, result in zip(commands, results)}


def hyperfine_version():
    return subprocess.run(["hyperfine", "--version"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.split()[-1]


def timed_run(folder, argv, env):
    """Runs argv once in `folder` with QV.cmd removed first and standard output on
    /dev/null; its (wall, user, system) seconds."""
    (folder / "QV.cmd").unlink(missing_ok=True)
    started = time.perf_counter()
    child = subprocess.Popen(argv, cwd=folder, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("%s failed in %s with status %d" % (argv, folder, child.returncode))
    return wall, usage.ru_utime, usage.ru_stime


def runs_in_turns(commands, runs):
    """`runs` runs of each command, taken in turns so that each sees the same machine;
    `commands` maps names to (folder, argv, env). By name: a (wall, user, system) per run."""
    samples = {name: [] for name in commands}
    for _ in range(runs):
        for name, (folder, argv, env) in commands.items():
            samples[name].append(timed_run(folder, argv, env))
    return samples


def against_the_floor(folder, mkqv, floor_argv, runs):
    """mkqv and the floor in `folder`, `runs` turns of each: the medians of their times, and
    mkqv's wall time over the floor's in the same turn."""
    turns = runs_in_turns({"mkqv": (folder, [mkqv], None), "floor": (folder, floor_argv, None)}, runs)
    return medians(turns), paired_wall_ratio(turns, "mkqv", "floor")


def medians(samples):
    """By name: the medians of wall, user and system over the runs in `samples`."""
    return {name: dict(zip(("wall", "user", "system"), map(statistics.median, zip(*runs_of))))
            for name, runs_of in samples.items()}


def paired_wall_ratio(samples, first, second):
    """The median, over the turns, of the wall time of `first` over that of `second` in the
    same turn: a machine that speeds up or slows down during the run moves both alike."""
    return statistics.median(a[0] / b[0] for a, b in zip(samples[first], samples[second]))


def outputs(folder, argv, env=None):
    """Runs argv once in `folder`; its status and the sha256, size and line count of its
    QV.cmd and echo, the echo also hashed with every LF as CR LF (what text mode makes of
    it on Windows)."""
    (folder / "QV.cmd").unlink(missing_ok=True)
    echo, echo_crlf, echo_bytes = hashlib.sha256(), hashlib.sha256(), 0
    child = subprocess.Popen(argv, cwd=folder, env=env, stdout=subprocess.PIPE)
    while block := child.stdout.read(1 << 20):
        echo.update(block)
        echo_crlf.update(block.replace(b"\n", b"\r\n"))
        echo_bytes += len(block)
    status = child.wait()
    script, script_bytes, lines = hashlib.sha256(), 0, 0
    if (folder / "QV.cmd").exists():
        with open(folder / "QV.cmd", "rb") as qv:
            while block := qv.read(1 << 20):
                script.update(block)
                script_bytes += len(block)
                lines += block.count(b"\n")
    return {"status": status, "script": script.hexdigest(), "script_bytes": script_bytes,
            "lines": lines, "echo": echo.hexdigest(), "echo_crlf": echo_crlf.hexdigest(),
            "echo_bytes": echo_bytes}


def perf_problem():
    """Why perf cannot profile here, or None when it can."""
    if not shutil.which("perf"):
        return "perf is not installed (Debian package linux-perf)"
    trial = subprocess.run(["perf", "record", "-e", "cpu-clock", "-o", "/dev/null", "--", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if trial.returncode != 0:
        lines = trial.stderr.strip().splitlines()
        return "perf record failed: %s" % (lines[0] if lines else "status %d" % trial.returncode)
    return None


def profile(folder, argv, sort, env=None):
    """perf record -e cpu-clock of argv in `folder`: the sample count, the top lines of
    perf report sorted by `sort`, and the data file."""
    data = folder / ("perf-%s.data" % sort)
    (folder / "QV.cmd").unlink(missing_ok=True)
    subprocess.run(["perf", "record", "-e", "cpu-clock", "-F", "10000", "-o", str(data), "--",
                    *argv], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    report = subprocess.run(["perf", "report", "-i", str(data), "--stdio", "--sort", sort],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            check=True).stdout
    samples = re.search(r"^# Samples: (\S+)", report, re.M)
    # perf 6.1 appends empty IPC columns that carry nothing without hardware counters.
    rows = [re.sub(r"(\s+-)+\s*$", "", line.rstrip()) for line in report.splitlines()
            if line.strip() and not line.startswith("#")]
    return (samples.group(1) if samples else "?"), rows[:PROFILE_LINES], data


# The PE machine types of the two Windows builds, and their names in the report.
PE_MACHINES = {0x14C: "win32", 0x8664: "win64"}


def samples_of(data):
    """The (ip, dso) of each sample in perf's data file `data`."""
    script = subprocess.run(["perf", "script", "-i", str(data), "-F", "ip,dso"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, check=True).stdout
    return [(int(fields[0], 16), fields[1] if len(fields) > 1 else "")
            for fields in (line.split(None, 1) for line in script.splitlines()) if fields]


def unmapped(dso):
    """True for the names that perf gives code that Wine mapped without telling it."""
    return "/tmp/perf-" in dso or "[JIT]" in dso


def own_compute(folder, argv, own, env=None):
    """Milliseconds of `argv`'s user-mode time in its own code, from perf's cpu-clock samples:
    those whose (ip, dso) `own` takes."""
    data = folder / "perf-compute.data"
    (folder / "QV.cmd").unlink(missing_ok=True)
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock:u", "-c", str(COMPUTE_PERIOD_NS), "-o",
                    str(data), "--", *argv], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    samples = sum(1 for ip, dso in samples_of(data) if own(ip, dso))
    data.unlink()
    return samples * COMPUTE_PERIOD_NS / 1e6


def exe_build(exe):
    """"win32" or "win64", from the machine type in the PE file's header."""
    head = pathlib.Path(exe).read_bytes()[:4096]
    machine = struct.unpack_from("<H", head, struct.unpack_from("<I", head, 0x3C)[0] + 4)[0]
    if machine not in PE_MACHINES:
        raise SystemExit("%s: PE machine type 0x%x is neither x86 nor x86-64" % (exe, machine))
    return PE_MACHINES[machine]


def exe_image(exe):
    """The address range that a PE file, PE32 or PE32+, asks to be loaded at."""
    head = pathlib.Path(exe).read_bytes()[:4096]
    optional = struct.unpack_from("<I", head, 0x3C)[0] + 24
    if struct.unpack_from("<H", head, optional)[0] == 0x20B:
        base = struct.unpack_from("<Q", head, optional + 24)[0]
    else:
        base = struct.unpack_from("<I", head, optional + 28)[0]
    return base, base + struct.unpack_from("<I", head, optional + 56)[0]


def name_exe_samples(rows, data, exe):
    """Wine maps the .exe without telling perf, which files its samples under a perf-PID.map
    or "[JIT] tid" name; where every such sample lies in the .exe's image, the rows say
    mkqv.exe instead. Returns the rows and a note on what was checked."""
    low, high = exe_image(exe)
    anonymous = [ip for ip, dso in samples_of(data) if unmapped(dso)]
    inside = sum(low <= ip < high for ip in anonymous)
    note = "%d of the %d samples that perf files as [JIT] lie in mkqv.exe's image (0x%x-0x%x)" % (
        inside, len(anonymous), low, high)
    if anonymous and inside == len(anonymous):
        rows = [re.sub(r"\[JIT\] tid \d+", "mkqv.exe ([JIT] to perf)", row) for row in rows]
    return rows, note


def peak_kib(folder, argv):
    report = folder / "peak"
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), *argv], cwd=folder,
                   stdout=subprocess.DEVNULL, check=True)
    return int(report.read_text().split()[-1])


def median_peak_kib(folder, argv, runs):
    """The peak of one run varies by about a hundred KiB (pages of the C library)."""
    return statistics.median(peak_kib(folder, argv) for _ in range(runs))


def streamed_peak_kib(folder, mkqv, size, runs):
    """Median peak memory of mkqv reading a jsonp manifest of `size` through a FIFO."""
    fifo = folder / "manifest.jsonp"
    peaks = []
    for _ in range(runs):
        fifo.unlink(missing_ok=True)
        os.mkfifo(fifo)
        writer = subprocess.Popen("exec /usr/bin/python3 %s jsonp %s > manifest.jsonp"
                                  % (shlex.quote(str(HERE / "generate.py")), size),
                                  shell=True, cwd=folder)
        peaks.append(peak_kib(folder, [mkqv]))
        writer.wait()
    fifo.unlink()
    (folder / "QV.cmd").unlink(missing_ok=True)
    return statistics.median(peaks)


def wine_loader(build):
    """What runs a .exe of `build`: `wine` hands a 64-bit one on to the wine64 loader, a second
    start that costs some 70 ms, so that one is run by the loader itself where it is found."""
    if build == "win64":
        debian_loader = "/usr/lib/wine/wine64"
        return shutil.which("wine64") or (debian_loader if os.access(debian_loader, os.X_OK) else "wine")
    return "wine"


def wine_part(exes, mkqv, native, work, folders, runs, perf_missing):
    """Everything measured under Wine, for each (.exe, its floor) of `exes`, by the .exe's
    build name: its outputs on every manifest; in turns with its floor, Wine's start-up and
    the native build, the medians of their times and the .exe's wall time over its floor's;
    its profile by shared object."""
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(work / "wineprefix"),
               WINEDLLOVERRIDES="mscoree,mshtml=")
    session = HERE.parent / "tests" / "wine_session"
    empty = work / "empty"
    empty.mkdir(parents=True, exist_ok=True)
    (empty / "manifest.jsonp").write_bytes(b"")
    progress("starting the Wine session")
    subprocess.run([str(session), "start"], env=env, check=True)
    measured = {}
    try:
        for exe, floor_exe in exes:
            build = exe_build(exe)
            loader = wine_loader(build)
            wine = [loader, exe]
            progress("%s: the .exe's QV.cmd and echo on every manifest" % build)
            exe_outputs = {shape: outputs(folders[shape], wine, env) for shape in SHAPES}
            progress("%s: %d turns of the .exe on %s and empty, its floor and the native build"
                     % (build, runs, " and ".join(WINE_SHAPES)))
            commands = {"startup": (empty, wine, env)}
            for shape in WINE_SHAPES:
                sizes = [str(native[shape]["script_bytes"]), str(native[shape]["echo_bytes"])]
                commands["exe " + shape] = (folders[shape], wine, env)
                commands["floor " + shape] = (folders[shape], [loader, floor_exe, *sizes], env)
                commands["native " + shape] = (folders[shape], [mkqv], env)
            turns = runs_in_turns(commands, runs)
            paired = {shape: paired_wall_ratio(turns, "exe " + shape, "floor " + shape)
                      for shape in WINE_SHAPES}
            profiles, compute = {}, {}
            if not perf_missing:
                low, high = exe_image(exe)
                in_exe = lambda ip, dso: low <= ip < high and unmapped(dso)
                in_native = lambda ip, dso: os.path.basename(dso.strip("()")) == os.path.basename(mkqv)
                for shape in WINE_SHAPES:
                    progress("%s: own compute of the .exe and the native build on %s, %d turns"
                             % (build, shape, runs))
                    turns_of = [(own_compute(folders[shape], wine, in_exe, env),
                                 own_compute(folders[shape], [mkqv], in_native, env)) for _ in range(runs)]
                    compute[shape] = {"exe": statistics.median(t[0] for t in turns_of),
                                      "native": statistics.median(t[1] for t in turns_of),
                                      "ratio": statistics.median(t[0] / t[1] for t in turns_of if t[1] > 0)}
                for shape in WINE_SHAPES:
                    progress("%s: profile of the .exe under Wine on %s" % (build, shape))
                    samples, rows, data = profile(folders[shape], wine, "dso", env)
                    rows, note = name_exe_samples(rows, data, exe)
                    profiles[shape] = samples, rows, note
            measured[build] = {"exe": exe, "loader": loader, "outputs": exe_outputs, "times": medians(turns),
                               "compute": compute,
                               "paired": paired, "profiles": profiles}
    finally:
        subprocess.run([str(session), "stop"], env=env, check=True)
    return measured


def kept_sections(path):
    """The sections of the results file at `path` that KEPT_SECTIONS names, each from its
    heading to the next one of its level, in the file's order; empty where there is none."""
    if not path.exists():
        return []
    kept, current = [], None
    for line in path.read_text().splitlines():
        if line.startswith("## "):
            current = [line] if line[3:].strip() in KEPT_SECTIONS else None
            if current is not None:
                kept.append(current)
        elif current is not None:
            current.append(line)
    return ["\n".join(section).rstrip("\n") for section in kept]


def machine():
    """The processor, by its model and the widest mask kernel it can run, which decides
    what mkqv's figures mean, and the rest of the machine."""
    model, flags = "unknown processor", set()
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name") and model == "unknown processor":
            model = line.split(":", 1)[1].strip()
        elif line.startswith("flags") and not flags:
            flags = set(line.split(":", 1)[1].split())
    widest = next((name for name, needs in (("with AVX-512", {"avx512f", "avx512bw"}), ("with AVX2, without AVX-512", {"avx2"}))
                   if needs <= flags), "without AVX2")
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    return "%s %s, %d cores, %.0f GiB memory, Linux %s; run on cores %s" % (
        model, widest, os.cpu_count(), memory, platform.release(),
        ",".join(map(str, sorted(os.sched_getaffinity(0)))))


def ms(seconds):
    return "%.0f" % (seconds * 1000)


def met(ok):
    return "met" if ok else "not met"


def code_block(samples, rows):
    return ["", "%s samples:" % samples, "", "```", *rows, "```"]


def utf16_section(size, utf16_bytes, runs, utf8, utf16, utf8_outputs, utf16_outputs, profiled):
    """The lines of the UTF-16 section, for manifests of `size` as generate.py takes it:
    `utf8` and `utf16` are each the medians and the ratio in turns of mkqv and the floor on
    that form of the text; `profiled` is mkqv's profile on the UTF-16 form, or why none was
    taken."""
    same = all(utf8_outputs[key] == utf16_outputs[key] for key in ("script", "echo"))
    growth = utf16[1] / utf8[1]
    lines = ["The %s text, as Notepad and PowerShell save it: a UTF-16LE byte order mark, then "
             "two bytes a character (`generate.py %s %s --utf16`, %d bytes). mkqv and the floor "
             "on that file in %d turns as above, on %s; the floor reads the whole file. Its "
             "QV.cmd and echo are those of the UTF-8 manifest: %s. Times in ms." % (
                 UTF16_SHAPE, UTF16_SHAPE, size, utf16_bytes, runs, machine(),
                 "yes" if same else "no"), "",
             "| manifest | in turns | mkqv wall | floor wall | mkqv user | floor user "
             "| mkqv system | floor system |", "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for name, (times, ratio) in (("%s, UTF-8" % UTF16_SHAPE, utf8),
                                 ("%s, UTF-16" % UTF16_SHAPE, utf16)):
        lines.append("| %s | %.2f | %s | %s | %s | %s | %s | %s |" % (
            name, ratio, ms(times["mkqv"]["wall"]), ms(times["floor"]["wall"]),
            ms(times["mkqv"]["user"]), ms(times["floor"]["user"]),
            ms(times["mkqv"]["system"]), ms(times["floor"]["system"])))
    lines += ["", "The UTF-16 manifest's ratio in turns over the UTF-8 one's: %.3f "
              "(goal: ≤ %.2f, %s)." % (growth, UTF16_GOAL, met(growth <= UTF16_GOAL))]
    if isinstance(profiled, str):
        lines += ["", "Profile not taken: %s." % profiled]
    else:
        lines += ["", "mkqv's profile on it, as below:", *code_block(*profiled)]
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mkqv")
    parser.add_argument("floor")
    parser.add_argument("--windows-exe", nargs=2, action="append", default=[],
                        metavar=("MKQV.EXE", "FLOOR.EXE"))
    parser.add_argument("--size", default="256M")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--peer-runs", type=int, default=3)
    parser.add_argument("--stream-size", default="4G")
    parser.add_argument("--work", default="build/bench")
    parser.add_argument("--results", default=str(HERE / "RESULTS.md"))
    args = parser.parse_args()
    mkqv = os.path.abspath(args.mkqv)
    floor = os.path.abspath(args.floor)
    floor_kib = [int(size) // 1024 for size in subprocess.run(
        [floor, "--sizes"], stdout=subprocess.PIPE, text=True, check=True).stdout.split()]
    work = pathlib.Path(args.work).resolve()
    exes = [tuple(map(os.path.abspath, pair)) for pair in args.windows_exe]
    # "256M" on the command line, "256 MiB" in the report.
    size, stream_size = (re.sub(r"([KMG])$", r" \1iB", text)
                         for text in (args.size, args.stream_size))
    wine_missing = ("no --windows-exe given" if not exes else
                    "wine is not installed" if not shutil.which("wine") else None)
    perf_missing = perf_problem()
    for problem in (wine_missing, perf_missing):
        if problem:
            progress("skipping what needs it: " + problem)

    folders, sizes, quotes, native = {}, {}, {}, {}
    for shape in SHAPES:
        progress("generating the %s %s manifest" % (size, shape))
        folders[shape] = work / shape
        folders[shape].mkdir(parents=True, exist_ok=True)
        generate(shape, args.size, folders[shape] / "manifest.jsonp")
        sizes[shape] = (folders[shape] / "manifest.jsonp").stat().st_size
        quotes[shape] = count_quotes(folders[shape] / "manifest.jsonp")
        native[shape] = outputs(folders[shape], [mkqv])

    walls, usage, paired = {}, {}, {}
    for shape in SHAPES:
        folder = folders[shape]
        floor_argv = [floor, str(native[shape]["script_bytes"]), str(native[shape]["echo_bytes"])]
        progress("%s: hyperfine, mkqv and the floor, %d runs each" % (shape, args.runs))
        walls[shape] = hyperfine(folder, {"mkqv": shlex.quote(mkqv),
                                          "floor": shlex.join(floor_argv)}, args.runs, shell=False)
        progress("%s: user and system time, %d runs each" % (shape, args.runs))
        usage[shape], paired[shape] = against_the_floor(folder, mkqv, floor_argv, args.runs)

    progress("generating the %s %s manifest in UTF-16" % (size, UTF16_SHAPE))
    utf16_folder = work / (UTF16_SHAPE + "-utf16")
    utf16_folder.mkdir(parents=True, exist_ok=True)
    generate(UTF16_SHAPE, args.size, utf16_folder / "manifest.jsonp", utf16=True)
    utf16_bytes = (utf16_folder / "manifest.jsonp").stat().st_size
    utf16_outputs = outputs(utf16_folder, [mkqv])
    progress("%s in UTF-16: user and system time, %d runs each" % (UTF16_SHAPE, args.runs))
    utf16_floor = [floor, str(utf16_outputs["script_bytes"]), str(utf16_outputs["echo_bytes"])]
    utf16_usage, utf16_paired = against_the_floor(utf16_folder, mkqv, utf16_floor, args.runs)
    utf16_profile = perf_missing or profile(utf16_folder, [mkqv], "symbol")[:2]
    for name in ("manifest.jsonp", "QV.cmd"):
        (utf16_folder / name).unlink(missing_ok=True)

    peers = {}
    for name, (program, command) in PEERS.items():
        if shutil.which(program):
            peers[name] = command
        else:
            progress("skipping the other tool %s: %s is not installed" % (name, program))
    peer_walls = {}
    if peers:
        for shape in SHAPES:
            progress("%s: other tools, %d runs each" % (shape, args.peer_runs))
            peer_walls[shape] = hyperfine(folders[shape], peers, args.peer_runs)
            for leftover in ("QV-rg.cmd", "QV-py.cmd"):
                (folders[shape] / leftover).unlink(missing_ok=True)

    profiles = {}
    if not perf_missing:
        for shape in ("jsonp", "dense"):
            progress("%s: profile of mkqv" % shape)
            samples, rows, _ = profile(folders[shape], [mkqv], "symbol")
            profiles[shape] = samples, rows

    progress("peak memory on the files, 5 runs each")
    peaks = {shape: median_peak_kib(folders[shape], [mkqv], 5) for shape in SHAPES}
    progress("peak memory on a %s jsonp stream through a FIFO, 3 runs" % stream_size)
    stream_folder = work / "stream"
    stream_folder.mkdir(parents=True, exist_ok=True)
    streamed = streamed_peak_kib(stream_folder, mkqv, args.stream_size, 3)

    if not wine_missing:
        wine = wine_part(exes, mkqv, native, work, folders, args.runs, perf_missing)
    for shape in SHAPES:
        for name in ("manifest.jsonp", "QV.cmd"):
            (folders[shape] / name).unlink(missing_ok=True)
    elapsed = time.monotonic() - START

    lines = ["# mkqv benchmark", "",
             "Machine: %s. The run took %.1f minutes." % (machine(), elapsed / 60), "",
             "Manifests of %s each, made by `bench/generate.py`, read from the page cache; "
             "standard output of every timed program is /dev/null." % size, "",
             "| manifest | bytes | quotes | identifiers | QV.cmd bytes | echo bytes |",
             "|---|---:|---:|---:|---:|---:|"]
    for shape in SHAPES:
        lines.append("| %s | %d | %d | %d | %d | %d |" % (
            shape, sizes[shape], quotes[shape], native[shape]["lines"],
            native[shape]["script_bytes"], native[shape]["echo_bytes"]))

    lines += ["", "## mkqv against the floor", "",
              "The floor (`bench/floor.cpp`) reads the manifest with read(2) in %s KiB pieces "
              "and writes as many bytes as mkqv to QV.cmd and to standard output with write(2) "
              "in %s KiB pieces, without scanning: of the sizes from 64 KiB to 1 MiB measured "
              "on this machine, those were the fastest, and they are not taken from mkqv, so "
              "that a block size of mkqv's that costs time shows. Wall: hyperfine medians of %d "
              "runs after a warm-up, QV.cmd removed before each run of either. In turns: %d "
              "further runs of each, taken in turns, mkqv first, and timed by wait4 (hyperfine "
              "%s reports only the means of user and system time), and the median of mkqv's "
              "wall time over the floor's in the same turn, which a machine whose speed drifts "
              "during the run moves less. Times in ms." % (
                  *floor_kib, args.runs, args.runs, hyperfine_version()), "",
              "| manifest | mkqv wall | floor wall | mkqv / floor | goal | | in turns | "
              "| mkqv user | floor user | mkqv system | floor system |",
              "|---|---:|---:|---:|---:|---|---:|---|---:|---:|---:|---:|"]
    for shape in SHAPES:
        ratio = walls[shape]["mkqv"] / walls[shape]["floor"]
        goal = FLOOR_GOALS[shape]
        lines.append("| %s | %s | %s | %.2f | ≤ %.2f | %s | %.2f | %s | %s | %s | %s | %s |" % (
            shape, ms(walls[shape]["mkqv"]), ms(walls[shape]["floor"]), ratio, goal,
            met(ratio <= goal), paired[shape], met(paired[shape] <= goal),
            ms(usage[shape]["mkqv"]["user"]), ms(usage[shape]["floor"]["user"]),
            ms(usage[shape]["mkqv"]["system"]), ms(usage[shape]["floor"]["system"])))

    lines += ["", "## A UTF-16 manifest", ""]
    lines += utf16_section(args.size, utf16_bytes, args.runs,
                           (usage[UTF16_SHAPE], paired[UTF16_SHAPE]), (utf16_usage, utf16_paired),
                           native[UTF16_SHAPE], utf16_outputs, utf16_profile)

    lines += ["", "## Profiles of mkqv", ""]
    if perf_missing:
        lines.append("Not taken: %s." % perf_missing)
    else:
        lines.append("`perf record -e cpu-clock -F 10000 mkqv`, then `perf report --stdio "
                     "--sort symbol`, its top %d lines." % PROFILE_LINES)
        for shape, (samples, rows) in profiles.items():
            lines += ["", "### %s" % shape, *code_block(samples, rows)]

    lines += ["", "## The Windows builds under Wine", ""]
    if wine_missing:
        lines.append("Not measured: %s." % wine_missing)
    else:
        lines += ["Each .exe in a Wine session started as `tests/wine_session` does, in turns "
                  "with Wine's own start-up (the .exe on an empty manifest), its floor "
                  "(`bench/floor.cpp` built for it: ReadFile and WriteFile of the same bytes, "
                  "in the same pieces) and the native build, %d runs of each, timed by wait4; "
                  "medians, and against its floor the median of its wall time over the floor's "
                  "in the same turn. Its compute, and the native build's, is its user-mode time "
                  "in its own code: `perf record -e cpu-clock:u -c %d`, the samples in the "
                  "program's image, %d further turns of the two; compute / native is the median "
                  "of the per-turn ratios. Times in ms." % (args.runs, COMPUTE_PERIOD_NS, args.runs)]
        for build, part in wine.items():
            startup = part["times"]["startup"]
            goal = WINE_GOALS[build]
            lines += ["", "### %s: `%s %s`" % (build, os.path.basename(part["loader"]),
                                               os.path.relpath(part["exe"])), "",
                      "Wine's start-up: %s ms user, %s ms system, %s ms wall." % (
                          ms(startup["user"]), ms(startup["system"]), ms(startup["wall"])), "",
                      "| manifest | .exe compute | native compute | compute / native | goal | "
                      "| .exe user | native user | .exe wall | floor wall | .exe / floor | native wall |",
                      "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|"]
            for shape in WINE_SHAPES:
                times, compute = part["times"], part["compute"].get(shape)
                on_wine, here = times["exe " + shape], times["native " + shape]
                figures = ("%.1f | %.1f | %.2f | ≤ %.1f | %s" % (
                    compute["exe"], compute["native"], compute["ratio"], goal,
                    met(compute["ratio"] <= goal)) if compute else "- | - | - | ≤ %.1f | not measured" % goal)
                lines.append("| %s | %s | %s | %s | %s | %s | %.2f | %s |" % (
                    shape, figures, ms(on_wine["user"]), ms(here["user"]), ms(on_wine["wall"]),
                    ms(times["floor " + shape]["wall"]), part["paired"][shape], ms(here["wall"])))
            if perf_missing:
                lines += ["", "Profile not taken: %s." % perf_missing]
            else:
                lines += ["", "`perf record -e cpu-clock -F 10000 %s %s`, then `perf report "
                          "--stdio --sort dso`, its top lines." % (os.path.basename(part["loader"]),
                                                                   os.path.relpath(part["exe"]))]
                for shape, (samples, rows, note) in part["profiles"].items():
                    lines += ["", "#### %s" % shape, *code_block(samples, rows), "", note + "."]

    lines += ["", "## Byte identity", ""]
    builds = [] if wine_missing else list(wine)
    if wine_missing:
        lines.append("Not compared: %s. The native build's outputs, sha256 prefixes:"
                     % wine_missing)
    else:
        lines.append("QV.cmd of every build compared exactly; the native echo with every LF as "
                     "CR LF against each .exe's echo. sha256 prefixes:")
    lines += ["", "| manifest | QV.cmd native | echo native, LF as CR LF | %sidentical |"
              % "".join("QV.cmd %s | echo %s | " % (b, b) for b in builds),
              "|---|---|---|%s---|" % ("---|---|" * len(builds))]
    for shape in SHAPES:
        ours = native[shape]
        cells, verdicts = [], []
        for build in builds:
            theirs = wine[build]["outputs"][shape]
            cells += [theirs["script"][:16], theirs["echo"][:16]]
            if theirs["status"] != 0:
                verdicts.append("no: the %s .exe exited with status %d" % (build, theirs["status"]))
            elif (ours["script"], ours["echo_crlf"]) != (theirs["script"], theirs["echo"]):
                verdicts.append("no: %s differs" % build)
        verdict = "-" if not builds else "; ".join(verdicts) or "yes"
        lines.append("| %s | %s | %s | %s%s |" % (
            shape, ours["script"][:16], ours["echo_crlf"][:16],
            "".join(cell + " | " for cell in cells), verdict))

    jsonp_file = peaks["jsonp"]
    highest = max(max(peaks.values()), streamed)
    lines += ["", "## Peak resident memory of mkqv", "",
              "GNU time's %M, medians of 5 runs on each file and of 3 on the stream.", "",
              "| input | KiB |", "|---|---:|"]
    lines += ["| %s, %s file | %.0f |" % (shape, size, kib) for shape, kib in peaks.items()]
    lines += ["| jsonp, %s through a FIFO | %.0f |" % (stream_size, streamed), "",
              "From the %s jsonp file to the %s stream: %+.0f KiB; the highest peak: %.0f KiB "
              "(goal: within %d KiB of each other and under %d KiB: %s)." % (
                  size, stream_size, streamed - jsonp_file, highest, PEAK_SPREAD_KIB,
                  PEAK_LIMIT_KIB,
                  met(abs(streamed - jsonp_file) <= PEAK_SPREAD_KIB and highest < PEAK_LIMIT_KIB))]

    if peer_walls:
        lines += ["", "## Other tools", "",
                  "What a user might reach for instead, for scale: hyperfine medians of %d runs "
                  "after a warm-up, through the shell. rg+awk and python re write the same lines "
                  "as mkqv's QV.cmd." % args.peer_runs, "",
                  "| manifest | program | wall (ms) | MB/s | mkqv / program |",
                  "|---|---|---:|---:|---:|"]
        for shape, times in peer_walls.items():
            for name, seconds in times.items():
                lines.append("| %s | %s | %s | %.0f | %.2f |" % (
                    shape, name, ms(seconds), sizes[shape] / seconds / 1e6,
                    walls[shape]["mkqv"] / seconds))

    results = pathlib.Path(args.results)
    for section in kept_sections(results):
        lines += ["", section]
    text = "\n".join(lines) + "\n"
    results.write_text(text)
    print(text)
    progress("wrote %s" % args.results)


if __name__ == "__main__":
    main()
