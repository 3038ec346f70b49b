#!/usr/bin/env python3
"""Opens the chart's BIFF8 stream with xlrd, a reader nobody here wrote.

Usage: biff8_check.py BIFF8_SAMPLE

For each table of rows below, BIFF8_SAMPLE writes the stream to a file; xlrd
then has to find one sheet "Samples" holding every number as a number, bit for
bit, every text as that text, and nothing where a cell is empty; and, read with
its formatting, every column wide enough for what it shows (a text whole, a
time in its format, a number in General), a note alone in its row aside. The
chart's table in the look of the clipboard (--table-look) must read the same,
its header's texts wrapped and nothing else, its times shown as HH:MM:SS.000. Runs in the locale of its environment; exits 77 (skipped) when that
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
import unicodedata

import xlrd

SKIPPED = 77


def bits(number):
    """The double's 64 bits as one hexadecimal number, sign bit first."""
    return struct.pack(">d", number).hex()


def widened_float(number):
    return struct.unpack("<f", struct.pack("<f", number))[0]


def pairs(rows):
    """Rows of a label and a value (None for no value) as rows of cells."""
    return [[label] if value is None else [label, value] for label, value in rows]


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
    yield "the chart as laid out, 301 rows without samples", pairs([(float(i), None) for i in range(301)])
    yield "values that lose digits in decimals", pairs([(float(i), v) for i, v in enumerate(specials)])
    yield "labels beyond whole numbers", pairs([(v, float(i)) for i, v in enumerate(specials)])
    yield "rows without values", pairs([(0.0, 0.5), (1.0, None), (2.0, None), (3.0, 1e-05), (4.0, None)])
    yield "no row with a value", pairs([(0.0, None), (1.0, None)])
    yield "one row", pairs([(0.0, widened_float(0.0123))])
    yield "no rows", []
    yield "the most rows the chart has", pairs([(float(i), i * 1e-06 + 1e-09) for i in range(32767)])
    yield "the most rows a sheet holds", pairs(
        [(float(i), None if i % 7 == 0 else i / 65536.0) for i in range(65536)])
    header = ["Row", "Time", "Run", "Sample", "Seconds", "Working seconds", "Waiting for a CPU seconds",
              "Asleep seconds", "Open seconds", "Write seconds", "Flush seconds", "Close seconds",
              "Delete seconds"]
    rows = [[float(i)] for i in range(3)]
    # The phases without sync: no flush; the last file kept: no delete.
    rows += [[float(3 + i), Time(46372.5 + (i + 0.345) / 86400), 2.0, float(12345 + i), widened_float(0.0257 * i),
              0.0001 * i, 0.0, 0.02, widened_float(0.0001), widened_float(0.0255 * i), None, widened_float(0.0002)]
             + ([widened_float(0.0003)] if i < 2 else [])
             for i in range(3)]
    notes = [[], ["6 samples since Start · median 25,7 ms · max 51,4 ms at 14:03:02.3 · 1 stall ≥ 10 × median"],
             ["the last 3 samples · 2000 kB test files in /home/jörg/測試 · ext4 on / · through the page cache"],
             ["Comment: \U0001F4BE backup, \"quoted\" and tabbed"]]
    yield "the chart's table with its header and notes", [header] + rows + notes
    yield "cells after empty ones", [[None, None, "C only"], [None, 1.5], [None, None, None, 2.5]]


class Time(float):
    """A cell that holds a date and time: a spreadsheet's day number."""


def token(cell):
    if cell is None:
        return "-"
    if isinstance(cell, Time):
        return "d" + bits(cell)
    if isinstance(cell, str):
        return "t" + cell.encode("utf-8").hex()
    return bits(cell)


def stream_for(program, rows, directory, options=()):
    path = os.path.join(directory, "samples.xls")
    lines = "".join(" ".join(token(cell) for cell in row) + "\n" for row in rows)
    subprocess.run([program, *options, path], input=lines.encode("ascii"), check=True)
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
    last = max((i for i, row in enumerate(rows) if any(cell is not None for cell in row)), default=-1)
    if sheet.nrows != last + 1:
        yield "%d rows, not %d" % (sheet.nrows, last + 1)
        return
    for rowx, expected in enumerate(rows):
        cells = sheet.row(rowx) if rowx < sheet.nrows else []
        for colx in range(max(len(expected), len(cells))):
            want = expected[colx] if colx < len(expected) else None
            have = cells[colx] if colx < len(cells) else None
            where = "row %d column %d" % (rowx + 1, colx + 1)
            if want is None:
                if have is not None and have.ctype != xlrd.XL_CELL_EMPTY:
                    yield "%s holds %r where the cell is empty" % (where, have.value)
            elif have is None:
                yield "%s: no cell" % where
            elif isinstance(want, Time):
                if have.ctype != xlrd.XL_CELL_DATE or bits(have.value) != bits(want):
                    yield "%s: %r (type %d), not the time %r" % (where, have.value, have.ctype, float(want))
                else:
                    moment = xlrd.xldate.xldate_as_datetime(have.value, book.datemode)
                    if moment.strftime("%Y-%m-%d %H:%M") != "2026-12-16 12:00":
                        yield "%s: the time reads as %s" % (where, moment)
            elif isinstance(want, str):
                if have.ctype != xlrd.XL_CELL_TEXT or have.value != want:
                    yield "%s: %r (type %d), not the text %r" % (where, have.value, have.ctype, want)
            elif have.ctype != xlrd.XL_CELL_NUMBER:
                yield "%s: cell type %d, not a number" % (where, have.ctype)
            elif bits(have.value) != bits(want):
                yield "%s: %r, not %r" % (where, have.value, want)


def shown_characters(cell):
    """The characters a cell shows in a column of digits' widths."""
    if isinstance(cell, Time):
        return len("2026-12-16 12:00:00.345")
    if isinstance(cell, str):
        return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in cell)
    text = repr(cell)
    if text.endswith(".0"):
        text = text[:-2]
    return min(len(text), 11)  # General shows fewer digits in a narrower column, never "###"


def lone_text(row, colx):
    """A text with nothing else in its row runs on over the empty cells beside it."""
    return isinstance(row[colx], str) and all(cell is None for x, cell in enumerate(row) if x != colx)


def width_problems_in(data, rows):
    try:
        book = xlrd.open_workbook(file_contents=data, formatting_info=True, logfile=io.StringIO())
    except Exception as error:
        yield "xlrd refused the stream with its formatting: %r" % error
        return
    widths = book.sheet_by_index(0).colinfo_map
    columns = max((len(row) for row in rows), default=0)
    for colx in range(columns):
        cells = [row[colx] for row in rows if colx < len(row) and row[colx] is not None and not lone_text(row, colx)]
        need = max((shown_characters(cell) for cell in cells), default=0)
        info = widths.get(colx)
        if need == 0:
            if info is not None:
                yield "column %d holds nothing but has a width of %d" % (colx + 1, info.width)
            continue
        if info is None:
            yield "column %d has no width; it shows %d characters" % (colx + 1, need)
        elif not need * 256 < info.width <= min(need + 2, 255) * 256:
            yield "column %d is %d/256 characters wide for %d characters" % (colx + 1, info.width, need)


def look_problems_in(data, rows):
    """The table's look on the clipboard: the first row's texts wrap, no other cell does, and a
    time shows its time of day, HH:MM:SS.000, with its date still in the value."""
    book = xlrd.open_workbook(file_contents=data, formatting_info=True, logfile=io.StringIO())
    sheet = book.sheet_by_index(0)
    for rowx in range(sheet.nrows):
        for colx, cell in enumerate(sheet.row(rowx)):
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            xf = book.xf_list[cell.xf_index]
            wrapped = xf.alignment.text_wrapped == 1
            heading = rowx == 0 and cell.ctype == xlrd.XL_CELL_TEXT
            if wrapped != heading:
                yield "row %d column %d: %s" % (rowx + 1, colx + 1, "not wrapped" if heading else "wrapped")
            if cell.ctype == xlrd.XL_CELL_DATE:
                shown = book.format_map[xf.format_key].format_str
                if shown != "HH:MM:SS.000":
                    yield "row %d column %d: a time shown as %r" % (rowx + 1, colx + 1, shown)


def table_look_time_width_problems(data):
    """The time column as wide as HH:MM:SS.000 shows, one character more."""
    book = xlrd.open_workbook(file_contents=data, formatting_info=True, logfile=io.StringIO())
    info = book.sheet_by_index(0).colinfo_map.get(1)
    if info is None or info.width != 13 * 256:
        yield "the time column is %r/256 characters wide, not 13 characters" % (info and info.width)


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
            data = stream_for(program, rows, directory)
            problems = list(problems_in(data, rows)) + list(width_problems_in(data, rows))
            print("%s: %s" % (name, "ok" if not problems else "%d problems" % len(problems)))
            for problem in problems[:10]:
                print("  " + problem)
            failed = failed or bool(problems)
        # The chart's table as the clipboard has it: the same values, in the table's look.
        table = [rows for name, rows in cases() if name == "the chart's table with its header and notes"][0]
        data = stream_for(program, table, directory, ["--table-look"])
        problems = (list(problems_in(data, table)) + list(look_problems_in(data, table))
                    + list(table_look_time_width_problems(data)))
        print("the chart's table in the table's look: %s" % ("ok" if not problems else "%d problems" % len(problems)))
        for problem in problems[:10]:
            print("  " + problem)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
