#!/usr/bin/python3
"""Checks that a Windows build is what users are promised: one console executable, 32-bit
x86 or x64 as the build is for, that imports nothing but Windows' own DLLs, so it runs
wherever it is copied, and from KERNEL32 only the functions that mkqv calls and its runtime
needs, so that no thread or exception support it has no use for creeps in; that Windows may
load at a random address (with the 64-bit build's high-entropy one) and never runs its data;
that starts on a processor without the newer instruction sets that some of its functions are
compiled for, whatever the build type; and that carries no link time, so that a commit always
gives the same bytes.

    check_windows_exe.py OBJDUMP EXE i686|x86_64

On 32-bit x86, where SSE2 itself may be missing, only the functions compiled for SSE2, AVX2
or AVX-512 may use a vector register. Every x64 processor has SSE2, which the compiler uses
anywhere: there only the functions compiled for AVX2 or AVX-512 may use what needs AVX, a
256-bit, 512-bit or mask register or an instruction in AVX's encodings (VEX and EVEX, whose
mnemonics start with "v").
"""

import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# What may come from KERNEL32, by who asks for it.
KERNEL32_FUNCTIONS = {
    # mkqv itself (platform.cpp): a console, whether QV.cmd is the manifest, and the cut of QV.cmd to its whole lines.
    "GetConsoleMode", "GetFileInformationByHandle", "SetFilePointerEx", "SetEndOfFile",
    # mingw-w64's start-up: its locks, thread-local data, start-up information and the
    # handler of a fault.
    "InitializeCriticalSection", "EnterCriticalSection", "LeaveCriticalSection",
    "DeleteCriticalSection", "TlsGetValue", "GetStartupInfoA", "SetUnhandledExceptionFilter",
    "Sleep", "GetLastError",
    # mingw-w64's pseudo-relocations, applied at start.
    "VirtualQuery", "VirtualProtect",
    # libgcc's start files, which look for its DLL to register the unwind tables with (32-bit).
    "GetModuleHandleA", "LoadLibraryA", "GetProcAddress", "FreeLibrary",
    # The handler that an x64 build's unwind tables name, which KERNEL32 hands on to NTDLL.
    "__C_specific_handler",
}


# The functions compiled for an instruction set alone, by their demangled names: every member of
# an instruction set's primitives class, each of which its file marks with the set's target
# (src/simd/sse2.cpp, avx2.cpp, avx512.cpp), and the functions named for their set, which are
# marked so too: the mask kernels' entry points, the narrowing's forms and the writer's SSE2 form. A
# build that does not inline the primitives (Debug, say) keeps them out of line, where only
# their set's entry points call them; the shared walks that they are instantiated in are
# compiled for no set and must use none of its instructions.
COMPILED_FOR_SSE2_AVX2 = re.compile(
    r"(^|\s)\(anonymous namespace\)::((Sse2|Avx2)Primitives::|\w+_(sse2|avx2)[<(])")
COMPILED_FOR_AVX2_AVX512 = re.compile(
    r"(^|\s)\(anonymous namespace\)::((Avx2|Avx512)Primitives::|\w+_(avx2|avx512)[<(])")
VECTOR_REGISTER = re.compile(r"%[xyz]mm[0-9]")
AVX_REGISTER = re.compile(r"%[yz]mm[0-9]|%k[0-7]\b")

# What each machine's file is, and which of its functions may use which instructions.
MACHINES = {
    "i686": {
        "format": "pei-i386", "magic": r"010b\s+\(PE32\)", "name": "a 32-bit x86 PE32 file",
        "rule": "vector registers", "sets": "SSE2 and AVX2",
        "allowed": COMPILED_FOR_SSE2_AVX2,
        # No AVX-512 planner: in 32-bit mode the AVX2 one is the faster (CMakeLists.txt).
        "planners": ("sse2", "avx2"),
        "uses": lambda mnemonic, operands: VECTOR_REGISTER.search(operands),
    },
    "x86_64": {
        "format": "pei-x86-64", "magic": r"020b\s+\(PE32\+\)", "name": "an x64 PE32+ file",
        "rule": "what needs AVX", "sets": "AVX2 and AVX-512",
        "allowed": COMPILED_FOR_AVX2_AVX512,
        "planners": ("sse2", "avx2", "avx512"),
        "uses": lambda mnemonic, operands: AVX_REGISTER.search(operands)
        or (mnemonic.startswith("v") and VECTOR_REGISTER.search(operands)),
    },
}


def functions_using(objdump, exe, uses):
    """The demangled names of the functions with an instruction for which
    uses(mnemonic, operands) is true."""
    code = subprocess.run([objdump, "-d", "-C", exe], check=True, capture_output=True, text=True).stdout
    found, function = set(), None
    for line in code.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if start:
            function = start.group(1)
            continue
        # "  address:\tbytes\tmnemonic operands"; a long instruction's last bytes stand alone.
        fields = line.split("\t")
        if function and len(fields) >= 3 and fields[2].strip():
            mnemonic, _, operands = fields[2].partition(" ")
            if uses(mnemonic, operands):
                found.add(function)
    return found


def imported_functions(headers, dll):
    """The names that `objdump -p` lists under the import of `dll`."""
    found = re.search(r"DLL Name: %s\n(.*?)\n\n" % re.escape(dll), headers, re.I | re.S)
    if not found:
        return set()
    return {line.split()[-1] for line in found.group(1).splitlines()[1:] if line.strip()}


def sections(objdump, exe):
    return subprocess.run([objdump, "-h", exe], check=True, capture_output=True, text=True).stdout


def main(objdump, exe, machine):
    wanted = MACHINES[machine]
    headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    problems = []
    using = functions_using(objdump, exe, wanted["uses"])
    outside = sorted(name for name in using if not wanted["allowed"].search(name))
    if outside:
        problems.append("uses %s outside the functions compiled for %s: %s"
                        % (wanted["rule"], wanted["sets"], "; ".join(outside)))
    vector = functions_using(objdump, exe, lambda mnemonic, operands: VECTOR_REGISTER.search(operands))
    for form in ("plan_block_%s(" % name for name in wanted["planners"]):
        if not any(form in name for name in vector):
            problems.append("has no %s" % form)
    if "file format %s" % wanted["format"] not in headers or not re.search(r"^Magic\s+%s" % wanted["magic"],
                                                                          headers, re.M):
        problems.append("not %s" % wanted["name"])
    if not re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", headers, re.M):
        problems.append("not a console program")
    if not re.search(r"^Time/Date\s+Thu Jan  1 00:00:00 1970$", headers, re.M):
        problems.append("carries its link time, so no two builds are the same")
    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
    if not imports or not imports <= SYSTEM_DLLS:
        problems.append("imports %s, wanted only %s" % (sorted(imports), sorted(SYSTEM_DLLS)))
    kernel32 = imported_functions(headers, "kernel32.dll")
    if not kernel32:
        problems.append("imports nothing from KERNEL32, which every program here needs")
    elif not kernel32 <= KERNEL32_FUNCTIONS:
        problems.append("imports from KERNEL32 what neither mkqv nor its runtime calls: %s"
                        % ", ".join(sorted(kernel32 - KERNEL32_FUNCTIONS)))
    flags = [("DYNAMIC_BASE", "Windows would not move it"), ("NX_COMPAT", "its data would be executable")]
    if machine == "x86_64":
        flags.append(("HIGH_ENTROPY_VA", "Windows would move it within the lowest 4 GiB alone"))
    for flag, without in flags:
        if not re.search(r"^DllCharacteristics\s+[0-9a-f]+\n(\s+\w+\n)*\s+%s\n" % flag, headers, re.M):
            problems.append("is not marked %s: %s" % (flag, without))
    # Without its relocations the loader could not move it, marked or not.
    if not re.search(r"^\s*\d+ \.reloc\s", sections(objdump, exe), re.M):
        problems.append("has no .reloc section: Windows could not move it")
    for problem in problems:
        print("%s: %s" % (exe, problem))
    print("%s imports %s; from KERNEL32 %d functions" % (exe, ", ".join(sorted(imports)), len(kernel32)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
