#!/usr/bin/python3
"""Writes a manifest of a given shape and size to standard output, the same bytes for the
same seed.

    generate.py SHAPE SIZE [--seed N] [--utf16]

SHAPE is one of
  sparse     long quoted text blobs, one identifier about every 64 KiB
  jsonp      JSONP page objects, about 190 bytes each, each with an id and a <id>.jpg file
             name, CR LF line ends
  dense      nothing but quoted identifiers, one a line
SIZE is a byte count with an optional K, M or G suffix (powers of 1024). With --utf16 the
same text comes out as Notepad and PowerShell save it: a UTF-16LE byte order mark, then two
bytes for each of its SIZE characters.

A block of a few MiB is generated and then repeated until SIZE, so that gigabytes come out
at disk speed; the output is cut at SIZE exactly.
"""

import argparse
import random
import sys

BLOCK = 4 << 20
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua scan page margin ink").split()


def identifier(rng):
    hex_digits = "%032x" % rng.getrandbits(128)
    return "%s-%s-4%s-a%s-%s" % (hex_digits[:8], hex_digits[8:12], hex_digits[13:16],
                                  hex_digits[17:20], hex_digits[20:32])


def sparse_record(rng, n):
    words = []
    length = 0
    while length < 64 * 1024 - 120:
        word = rng.choice(WORDS)
        words.append(word)
        length += len(word) + 1
    return '{"n": %d, "text": "%s", "id": "%s"},\n' % (n, " ".join(words), identifier(rng))


def jsonp_record(rng, n):
    page = identifier(rng)
    return ('{"id": "%s", "page": %d, "image": "%s.jpg", "w": %d, "h": %d, "dpi": 300, '
            '"title": "Page %d"},\r\n'
            % (page, n, page, rng.randint(1000, 2400), rng.randint(1400, 3400), n))


def dense_record(rng, n):
    return '"%s"\n' % identifier(rng)


SHAPES = {"sparse": sparse_record, "jsonp": jsonp_record, "dense": dense_record}


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1:].upper() in units:
        return int(text[:-1]) * units[text[-1].upper()]
    return int(text)


def block_of(shape, seed):
    rng = random.Random(seed)
    records = []
    length = 0
    n = 0
    while length < BLOCK:
        n += 1
        record = SHAPES[shape](rng, n)
        records.append(record)
        length += len(record)
    return "".join(records).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shape", choices=sorted(SHAPES))
    parser.add_argument("size")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--utf16", action="store_true")
    args = parser.parse_args()
    size = parse_size(args.size)
    head = b"manifest(["
    tail = b"]);\r\n" if size > len(head) + 5 else b""
    block = block_of(args.shape, args.seed)
    out = sys.stdout.buffer
    head = head[:size - len(tail)]
    left = size - len(tail) - len(head)
    # Every shape's text is ASCII, so that a piece of it may be encoded on its own.
    encode = (lambda text: text.decode("ascii").encode("utf-16-le")) if args.utf16 else bytes
    try:
        if args.utf16:
            out.write(b"\xff\xfe")
        out.write(encode(head))
        wide = encode(block)
        while left >= len(block):
            out.write(wide)
            left -= len(block)
        out.write(encode(block[:left]))
        out.write(encode(tail))
        out.flush()
    except BrokenPipeError:
        pass


if __name__ == "__main__":
    main()
