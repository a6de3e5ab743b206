"""Comparisons of byte strings of any size that fail at once and say where they part.

unittest's own message for two large values is a diff that can take minutes to build.
"""


def describe_difference(actual, expected, window=32):
    """Both lengths, the first differing offset and a short window of each side around it."""
    offset = next((i for i, (a, e) in enumerate(zip(actual, expected)) if a != e),
                  min(len(actual), len(expected)))
    start = max(0, offset - window)
    return ("%d bytes, expected %d; first difference at offset %d\n"
            "  actual   [%d:]: %r\n  expected [%d:]: %r"
            % (len(actual), len(expected), offset, start, actual[start:offset + window],
               start, expected[start:offset + window]))


class ByteAssertions:
    """A mixin for unittest.TestCase."""

    def assertBytes(self, actual, expected, what):
        if actual != expected:
            self.fail("%s differs: %s" % (what, describe_difference(actual, expected)))
