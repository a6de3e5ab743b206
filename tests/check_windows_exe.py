#!/usr/bin/python3
"""Checks that a Windows build is what users are promised: one 32-bit console executable
that imports nothing but Windows' own DLLs, so it runs wherever it is copied, and from
KERNEL32 only the functions that mkqv calls and its runtime needs, all of them in Windows
2000 and later, so that no thread or exception support it has no use for creeps in; that
uses vector registers only in the functions compiled for SSE2, AVX2 or AVX-512, which run
only where the processor has them, so that it starts on a processor without, whatever the
build type; and that carries no link time, so that a commit always gives the same bytes.

    check_windows_exe.py OBJDUMP EXE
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
    # libgcc's start files, which look for its DLL to register the unwind tables with.
    "GetModuleHandleA", "LoadLibraryA", "GetProcAddress", "FreeLibrary",
}


# The functions compiled for SSE2, AVX2 or AVX-512 alone, by their demangled names: every member of
# an instruction set's primitives class, each of which its file marks with the set's target
# (src/simd/sse2.cpp, avx2.cpp, avx512.cpp), and the functions named for their set, which are
# marked so too: the mask kernels' entry points and the writer's SSE2 form. A build that does not
# inline the primitives (Debug, say) keeps them out of line, where only their set's entry
# points call them; the shared walks that they are instantiated in are compiled for no set
# and must use no vector register.
COMPILED_FOR_A_SET = re.compile(
    r"(^|\s)\(anonymous namespace\)::((Sse2|Avx2|Avx512)Primitives::|\w+_(sse2|avx2|avx512)[<(])")


def functions_using_vector_registers(objdump, exe):
    """The demangled names of the functions whose code names an xmm, ymm or zmm register."""
    code = subprocess.run([objdump, "-d", "-C", exe], check=True, capture_output=True, text=True).stdout
    found, function = set(), None
    for line in code.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if start:
            function = start.group(1)
        elif function and re.search(r"%[xyz]mm[0-9]", line):
            found.add(function)
    return found


def imported_functions(headers, dll):
    """The names that `objdump -p` lists under the import of `dll`."""
    found = re.search(r"DLL Name: %s\n(.*?)\n\n" % re.escape(dll), headers, re.I | re.S)
    if not found:
        return set()
    return {line.split()[-1] for line in found.group(1).splitlines()[1:] if line.strip()}


def main(objdump, exe):
    headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    problems = []
    vector = functions_using_vector_registers(objdump, exe)
    outside = sorted(name for name in vector if not COMPILED_FOR_A_SET.search(name))
    if outside:
        problems.append("uses vector registers outside the functions compiled for SSE2, AVX2 and AVX-512: %s"
                        % "; ".join(outside))
    # A 32-bit build has no AVX-512 planner: its AVX2 one is the faster (CMakeLists.txt).
    for form in ("plan_block_sse2(", "plan_block_avx2("):
        if not any(form in name for name in vector):
            problems.append("has no %s" % form)
    if "file format pei-i386" not in headers:
        problems.append("not a 32-bit x86 PE file")
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", headers, re.M):
        problems.append("not PE32")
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
    for flag, without in (("DYNAMIC_BASE", "Windows would not move it"), ("NX_COMPAT", "its data would be executable")):
        if not re.search(r"^DllCharacteristics\s+[0-9a-f]+\n(\s+\w+\n)*\s+%s\n" % flag, headers, re.M):
            problems.append("is not marked %s: %s" % (flag, without))
    for problem in problems:
        print("%s: %s" % (exe, problem))
    print("%s imports %s; from KERNEL32 %d functions" % (exe, ", ".join(sorted(imports)), len(kernel32)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
