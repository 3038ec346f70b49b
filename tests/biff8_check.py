#!/usr/bin/env python3
"""Opens the chart's BIFF8 stream with xlrd, a reader nobody here wrote.

Usage: biff8_check.py BIFF8_SAMPLE

For each table of rows below, BIFF8_SAMPLE writes the stream to a file; xlrd
then has to find one sheet "Samples" holding the labels in column A and the
values in column B as numbers, bit for bit, with B empty where a row has no
value. Runs in the locale of its environment; exits 77 (skipped) when that
locale is not installed.
"""

import io
import locale
import math
import os
import struct
import subprocess
import sys
import tempfile

import xlrd

SKIPPED = 77


def bits(number):
    """The double's 64 bits as one hexadecimal number, sign bit first."""
    return struct.pack(">d", number).hex()


def widened_float(number):
    return struct.unpack("<f", struct.pack("<f", number))[0]


def cases():
    specials = [
        widened_float(0.0123),
        1e-05,
        0.0,
        -0.0,
        5e-324,
        1.7976931348623157e308,
        -1.7976931348623157e308,
        -2.5e-07,
        0.1,
        1.0 / 3.0,
        math.pi * 1e-3,
    ]
    yield "the chart as laid out, 301 rows of 0", [(float(i), 0.0) for i in range(301)]
    yield "values that lose digits in decimals", [(float(i), v) for i, v in enumerate(specials)]
    yield "labels beyond whole numbers", [(v, float(i)) for i, v in enumerate(specials)]
    yield "rows without values", [(0.0, 0.5), (1.0, None), (2.0, None), (3.0, 1e-05), (4.0, None)]
    yield "no row with a value", [(0.0, None), (1.0, None)]
    yield "one row", [(0.0, widened_float(0.0123))]
    yield "no rows", []
    yield "the most rows the chart has", [(float(i), i * 1e-06 + 1e-09) for i in range(32767)]
    yield "the most rows a sheet holds", [(float(i), None if i % 7 == 0 else i / 65536.0) for i in range(65536)]


def stream_for(program, rows, directory):
    path = os.path.join(directory, "samples.xls")
    lines = "".join("%s %s\n" % (bits(label), "-" if value is None else bits(value)) for label, value in rows)
    subprocess.run([program, path], input=lines.encode("ascii"), check=True)
    with open(path, "rb") as stream:
        return stream.read()


def problems_in(data, rows):
    log = io.StringIO()
    try:
        book = xlrd.open_workbook(file_contents=data, logfile=log)
    except Exception as error:  # any refusal of the stream is what this test looks for
        yield "xlrd refused the stream: %r %s" % (error, log.getvalue())
        return
    if book.sheet_names() != ["Samples"]:
        yield "sheets %r, not ['Samples']" % book.sheet_names()
        return
    sheet = book.sheet_by_index(0)
    if sheet.nrows != len(rows):
        yield "%d rows, not %d" % (sheet.nrows, len(rows))
        return
    for rowx, (label, value) in enumerate(rows):
        cells = sheet.row(rowx)
        expected = [label] if value is None else [label, value]
        for colx, number in enumerate(expected):
            if colx >= len(cells):
                yield "row %d: no cell in column %d" % (rowx + 1, colx + 1)
            elif cells[colx].ctype != xlrd.XL_CELL_NUMBER:
                yield "row %d column %d: cell type %d, not a number" % (rowx + 1, colx + 1, cells[colx].ctype)
            elif bits(cells[colx].value) != bits(number):
                yield "row %d column %d: %r, not %r" % (rowx + 1, colx + 1, cells[colx].value, number)
        if value is None and len(cells) > 1 and cells[1].ctype != xlrd.XL_CELL_EMPTY:
            yield "row %d: column 2 holds %r where the row has no value" % (rowx + 1, cells[1].value)


def main():
    try:
        locale.setlocale(locale.LC_ALL, "")
    except locale.Error:
        print("locale %s is not installed" % os.environ.get("LC_ALL", os.environ.get("LANG", "")))
        return SKIPPED
    print("locale:", locale.setlocale(locale.LC_ALL))
    program = sys.argv[1]
    failed = False
    with tempfile.TemporaryDirectory() as directory:
        for name, rows in cases():
            problems = list(problems_in(stream_for(program, rows, directory), rows))
            print("%s: %s" % (name, "ok" if not problems else "%d problems" % len(problems)))
            for problem in problems[:10]:
                print("  " + problem)
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
