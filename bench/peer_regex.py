#!/usr/bin/python3
"""What a user would write instead of mkqv: a regular expression over the whole manifest,
writing the same QV.cmd lines (to QV-py.cmd, so as not to disturb mkqv's)."""

import re

IDENTIFIER = re.compile(rb'"([A-Za-z0-9-]{8}-[A-Za-z0-9-]{27})')

with open("manifest.jsonp", "rb") as manifest:
    text = manifest.read()
with open("QV-py.cmd", "wb") as script:
    for number, match in enumerate(IDENTIFIER.finditer(text), 1):
        script.write(b"rename %s.txt %02d.jpg\r\n" % (match.group(1), number))
