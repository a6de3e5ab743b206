#!/usr/bin/python3
"""Runs a command with a pseudo-terminal as its standard output and error, passes on what
it printed there and exits with its status.

    in_terminal.py COMMAND [ARGUMENT...]

Wine makes a terminal on a Windows program's standard streams that program's console, the
only working console it gives where there is no display: the Windows leg runs the unit
test that needs a console this way.
"""

import os
import select
import subprocess
import sys


def main(command):
    master, terminal = os.openpty()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal)
    os.close(terminal)
    while True:
        if select.select([master], [], [], 0.1)[0]:
            try:
                shown = os.read(master, 1 << 16)
            except OSError:  # every holder of the terminal's other end has closed it
                break
            if not shown:
                break
            sys.stdout.buffer.write(shown)
        elif child.poll() is not None:
            break
    sys.stdout.buffer.flush()
    os.close(master)
    return child.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
