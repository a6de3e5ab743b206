#!/usr/bin/python3
"""Measures mkqv against the machine's limit and against the tools a user would otherwise
reach for, on generated manifests of three shapes, and writes the figures to
bench/RESULTS.md.

    run.py MKQV FLOOR [--windows-exe MKQV.EXE] [--size 256M] [--runs 5] [--stream-size 4G]
           [--work DIR]

FLOOR is bench/floor.cpp built: it reads the manifest and writes as many bytes as mkqv
does, so mkqv / floor is what scanning and formatting cost. With --windows-exe (and wine
installed) the Windows build is measured under Wine too. Times come from hyperfine
(median of --runs after a warm-up run, QV.cmd removed before every run); peak memory from
GNU time. A peer whose program is missing is left out with a message. Nothing is asserted:
the tables say which goal is met.
"""

import argparse
import json
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
PATTERN = '"[A-Za-z0-9-]{8}-[A-Za-z0-9-]{27}'
AWK = '{printf "rename %s.txt %02d.jpg\\r\\n", substr($0, 2), NR}'

# shape, peer, largest time ratio mkqv / peer
GOALS = [
    ("realistic", "floor", 1.25),
    ("dense", "floor", 1.25),
    ("sparse", "floor", 1.10),
    ("sparse", "wc -l", 1.5),
    ("realistic", "rg+awk", 0.40),
    ("dense", "rg+awk", 0.25),
    ("realistic", "python re", 0.15),
]
PEERS = {
    "wc -l": ("wc", "wc -l manifest.jsonp"),
    "rg+awk": ("rg", "rg -o '%s' manifest.jsonp | awk '%s' > QV-rg.cmd" % (PATTERN, AWK)),
    "python re": ("/usr/bin/python3", "/usr/bin/python3 %s" % (HERE / "peer_regex.py")),
}


def generate(shape, size, path):
    with open(path, "wb") as out:
        subprocess.run(["/usr/bin/python3", str(HERE / "generate.py"), shape, size],
                       stdout=out, check=True)


def hyperfine(folder, commands, runs, env=None):
    report = folder / "hyperfine.json"
    subprocess.run(["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "basic",
                    "--prepare", "rm -f QV.cmd", "--export-json", str(report),
                    *commands.values()],
                   cwd=folder, check=True, stdout=sys.stderr, env=env)
    results = json.loads(report.read_text())["results"]
    return {name: result["median"] for name, result in zip(commands, results)}


def peak_kib(folder, command):
    report = folder / "peak"
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), *command], cwd=folder,
                   stdout=subprocess.DEVNULL, check=True)
    return int(report.read_text().split()[-1])


def median_peak_kib(folder, command, runs):
    """The peak of one run varies by about a hundred KiB (pages of the C library)."""
    return statistics.median(peak_kib(folder, command) for _ in range(runs))


def streamed_peak_kib(folder, mkqv, size, runs):
    """Median peak memory of mkqv reading a realistic manifest of `size` through a FIFO."""
    fifo = folder / "manifest.jsonp"
    peaks = []
    for _ in range(runs):
        if fifo.exists():
            fifo.unlink()
        os.mkfifo(fifo)
        writer = subprocess.Popen("/usr/bin/python3 %s realistic %s > manifest.jsonp"
                                  % (HERE / "generate.py", size), shell=True, cwd=folder)
        peaks.append(peak_kib(folder, [mkqv]))
        writer.wait()
    fifo.unlink()
    return statistics.median(peaks)


def floor_command(folder, mkqv, floor):
    """The floor program, told the sizes of mkqv's script and echo for this manifest."""
    with open(folder / "echo", "wb") as echo:
        subprocess.run([mkqv], cwd=folder, stdout=echo, check=True)
    sizes = (folder / "QV.cmd").stat().st_size, (folder / "echo").stat().st_size
    (folder / "echo").unlink()
    return "%s %d %d" % (floor, *sizes)


def wine_rows(exe, mkqv, work, runs):
    """The Windows build under Wine: the echo on /dev/null (a character device, as NUL is)
    against a pipe, on 8 MiB; and against the native build, on 256 MiB."""
    folder = work / "wine"
    folder.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(work / "wineprefix"),
               WINEDLLOVERRIDES="mscoree,mshtml=")
    session = HERE.parent / "tests" / "wine_session"
    subprocess.run([str(session), "start"], env=env, check=True)
    try:
        generate("realistic", "8M", folder / "manifest.jsonp")
        small = hyperfine(folder, {"null": "wine %s > /dev/null" % exe,
                                   "pipe": "wine %s | cat > /dev/null" % exe}, runs, env)
        generate("realistic", "256M", folder / "manifest.jsonp")
        large = hyperfine(folder, {"wine": "wine %s | cat > /dev/null" % exe,
                                   "native": "%s | cat > /dev/null" % mkqv}, runs, env)
        (folder / "manifest.jsonp").unlink()
    finally:
        subprocess.run([str(session), "stop"], env=env, check=True)
    return [
        ("Windows build under Wine, 8 MiB realistic: echo on /dev/null / echo on a pipe",
         small["null"], small["pipe"], 1.5),
        ("Windows build under Wine / native build, 256 MiB realistic, echo on a pipe",
         large["wine"], large["native"], None),
    ]


def machine():
    model = "unknown processor"
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    return "%s, %d cores, %.0f GiB memory, Linux %s" % (model, os.cpu_count(), memory,
                                                        platform.release())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mkqv")
    parser.add_argument("floor")
    parser.add_argument("--windows-exe")
    parser.add_argument("--size", default="256M")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--stream-size", default="4G")
    parser.add_argument("--work", default="build/bench")
    parser.add_argument("--results", default=str(HERE / "RESULTS.md"))
    args = parser.parse_args()
    mkqv = os.path.abspath(args.mkqv)
    floor = os.path.abspath(args.floor)
    work = pathlib.Path(args.work).resolve()

    peers = {}
    for name, (program, command) in PEERS.items():
        if shutil.which(program):
            peers[name] = command
        else:
            print("skipping peer %s: %s is not installed" % (name, program), file=sys.stderr)

    medians, peaks, sizes = {}, {}, {}
    for shape in ("sparse", "realistic", "dense"):
        folder = work / shape
        folder.mkdir(parents=True, exist_ok=True)
        generate(shape, args.size, folder / "manifest.jsonp")
        sizes[shape] = (folder / "manifest.jsonp").stat().st_size
        commands = {"mkqv": mkqv, "floor": floor_command(folder, mkqv, floor), **peers}
        medians[shape] = hyperfine(folder, commands, args.runs)
        peaks[shape] = median_peak_kib(folder, [mkqv], args.runs)
        (folder / "manifest.jsonp").unlink()
    wine = []
    if args.windows_exe and shutil.which("wine"):
        wine = wine_rows(os.path.abspath(args.windows_exe), mkqv, work, args.runs)
    elif args.windows_exe:
        print("skipping the Wine rows: wine is not installed", file=sys.stderr)
    stream_folder = work / "stream"
    stream_folder.mkdir(parents=True, exist_ok=True)
    streamed = streamed_peak_kib(stream_folder, mkqv, args.stream_size, 3)

    lines = ["# mkqv benchmark", "",
             "Machine: %s." % machine(),
             "Manifests: %s each, made by `bench/generate.py`; times are hyperfine medians "
             "of %d runs after a warm-up, with the files in the page cache." % (args.size, args.runs),
             "", "## Times", "",
             "| manifest | program | median (s) | MB/s |", "|---|---|---:|---:|"]
    for shape, times in medians.items():
        for name, seconds in times.items():
            lines.append("| %s | %s | %.3f | %.0f |" % (shape, name, seconds, sizes[shape] / seconds / 1e6))
    lines += ["", "## Goals", "", "| manifest | against | mkqv / peer | goal | met |",
              "|---|---|---:|---:|---|"]
    for shape, peer, goal in GOALS:
        if peer not in medians[shape]:
            lines.append("| %s | %s | - | ≤ %.2f | peer not installed |" % (shape, peer, goal))
            continue
        ratio = medians[shape]["mkqv"] / medians[shape][peer]
        lines.append("| %s | %s | %.2f | ≤ %.2f | %s |" % (shape, peer, ratio, goal,
                                                           "yes" if ratio <= goal else "no"))
    if wine:
        lines += ["", "## The Windows build", "", "| figure | ratio | goal | met |", "|---|---:|---:|---|"]
        for figure, measured, against, goal in wine:
            ratio = measured / against
            lines.append("| %s | %.2f | %s | %s |" % (
                figure, ratio, "≤ %.2f" % goal if goal else "reported",
                ("yes" if ratio <= goal else "no") if goal else "-"))
    flat = max(peaks.values())
    lines += ["", "## Peak resident memory of mkqv", "",
              "Medians of %d runs for the files and of 3 for the stream (GNU time's %%M)." % args.runs, "",
              "| input | KiB |", "|---|---:|"]
    lines += ["| %s, %s file | %.0f |" % (shape, args.size, kib) for shape, kib in peaks.items()]
    lines.append("| realistic, %s through a FIFO | %.0f |" % (args.stream_size, streamed))
    growth = (streamed - peaks["realistic"]) / peaks["realistic"]
    lines += ["", "From the %s file to the %s stream: %+.1f%% (goal: within 10%%, under 4 MiB: %s)."
              % (args.size, args.stream_size, 100 * growth,
                 "met" if abs(growth) <= 0.10 and max(flat, streamed) < 4096 else "not met")]
    text = "\n".join(lines) + "\n"
    pathlib.Path(args.results).write_text(text)
    print(text)


if __name__ == "__main__":
    main()
