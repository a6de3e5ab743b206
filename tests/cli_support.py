"""What the command-line tests use besides their cases: the rows that a terminal shows for
the bytes it received, and the choice of cases by name and by mark.
"""

import fnmatch
import re
import unittest

CONTROL_SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([@-~])|\x1b\][^\x07]*\x07")


def screen(shown):
    """The rows of text that a terminal shows after receiving `shown`, without the blanks at
    their ends or the empty rows at the end. It follows what Wine's console draws with:
    text, CR, LF, backspace, cursor moves and erasures; modes, colours and titles change no
    text. Any other sequence fails the case, which then names it."""
    rows, row, column, at = [[]], 0, 0, 0
    while at < len(shown):
        sequence = CONTROL_SEQUENCE.match(shown, at)
        if sequence:
            at = sequence.end()
            if sequence.group(2) is None or sequence.group(2) in b"hlm":
                continue
            parameters, final = sequence.group(1), sequence.group(2)
            numbers = [int(p) if p else 0 for p in parameters.split(b";")]
            count = max(numbers[0], 1)
            if final == b"C":
                column += count
            elif final == b"D":
                column = max(column - count, 0)
            elif final == b"A":
                row = max(row - count, 0)
            elif final == b"B":
                row += count
            elif final == b"G":
                column = count - 1
            elif final in b"Hf":
                row, column = count - 1, max(numbers[1] if len(numbers) > 1 else 1, 1) - 1
            elif final == b"K" and numbers[0] == 0:
                rows[row][column:] = []
            elif final == b"J" and numbers[0] == 2:
                rows = [[] for _ in rows]
            else:
                raise AssertionError("the terminal received %r, which screen() cannot show"
                                     % sequence.group(0))
        else:
            byte = shown[at:at + 1]
            at += 1
            if byte == b"\r":
                column = 0
            elif byte == b"\n":
                row += 1
            elif byte == b"\b":
                column = max(column - 1, 0)
            else:
                rows[row][column:column + 1] = [" "] * max(column - len(rows[row]), 0) + [byte.decode("latin-1")]
                column += 1
        while len(rows) <= row:
            rows.append([])
    text = ["".join(each).rstrip() for each in rows]
    while text and not text[-1]:
        text.pop()
    return text


def cases_of(suite):
    """Every case in `suite` and the suites it holds."""
    for each in suite:
        if isinstance(each, unittest.TestSuite):
            yield from cases_of(each)
        else:
            yield each


def matches(case, patterns):
    """True where the id of `case` (module.Class.test_name) matches one of `patterns` as
    unittest's own -k takes them: case-sensitive, and a pattern without a wildcard matches
    wherever it stands in the id."""
    return any(fnmatch.fnmatchcase(case.id(), p if "*" in p else "*%s*" % p) for p in patterns)


def selected(suite, patterns, marked):
    """The cases of `suite` for which `marked` holds and, where `patterns` name any, that
    match one of them."""
    return [case for case in cases_of(suite) if marked(case) and (not patterns or matches(case, patterns))]
