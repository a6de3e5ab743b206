#!/usr/bin/python3
"""Packs the Windows build into a .zip whose bytes depend on its contents alone.

    windows_zip.py OUTPUT.zip FOLDER FILE...

Each FILE goes into FOLDER/ in the archive, in the order given, with the time from
SOURCE_DATE_EPOCH (else, when it is unset or empty, 1980-01-01, the earliest a .zip can
hold), fixed permissions and no owner, so that two builds of one commit give the same
archive.
"""

import os
import pathlib
import sys
import time
import zipfile


def main():
    output, folder, *files = sys.argv[1:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or "315532800")
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for name in files:
            path = pathlib.Path(name)
            entry = zipfile.ZipInfo("%s/%s" % (folder, path.name), date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the permissions below are read
            mode = 0o755 if path.suffix == ".exe" else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            archive.writestr(entry, path.read_bytes(), compresslevel=9)


if __name__ == "__main__":
    main()
