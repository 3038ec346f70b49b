#!/usr/bin/python3
"""Reads what a paste left in a running LibreOffice, through UNO.

lo_read_back.py PORT calc CHART_TXT DECIMAL_POINT   the open spreadsheet against the copied text
lo_read_back.py PORT writer OUT_DIR                 what the open text document holds
lo_read_back.py PORT quit                           closes every document unsaved and ends LibreOffice

Runs under Debian's /usr/bin/python3, which has python3-uno's module.
"""
import datetime
import math
import os
import re
import sys

import uno
from com.sun.star.beans import PropertyValue


def Connect(port):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    context = resolver.resolve(f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext")
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    return context, desktop


def Documents(desktop, service):
    found = []
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        component = components.nextElement()
        if component.supportsService(service):
            found.append(component)
    return found


def TypeName(cellType):
    return cellType.value  # "EMPTY", "VALUE", "TEXT" or "FORMULA"


def ReadCopiedTable(path):
    """The copied text as rows of cells, the last line's newline dropped."""
    with open(path, encoding="utf-8") as text:
        lines = text.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line.split("\t") if line else [] for line in lines]


def Expected(cell, decimalPoint, header):
    """What Calc should hold for one copied cell: ("EMPTY",), ("VALUE", number), ("TIME", text) or ("TEXT", text)."""
    if cell == "":
        return ("EMPTY",)
    if not header and re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}", cell):
        return ("TIME", cell)
    if not header:
        try:
            return ("VALUE", float(cell.replace(decimalPoint, ".")))
        except ValueError:
            pass
    return ("TEXT", cell)


def CheckCalc(desktop, chartPath, decimalPoint):
    documents = Documents(desktop, "com.sun.star.sheet.SpreadsheetDocument")
    print(f"spreadsheets open: {len(documents)}")
    if not documents:
        return 1
    document = documents[-1]
    sheet = document.Sheets.getByIndex(0)
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    used = cursor.RangeAddress
    print(f"used area: A1 to column {used.EndColumn + 1}, row {used.EndRow + 1}")
    print(f"shapes on the sheet's draw page: {sheet.DrawPage.Count}")
    for i in range(sheet.DrawPage.Count):
        shape = sheet.DrawPage.getByIndex(i)
        print(f"  shape {i}: {shape.ShapeType}, {shape.Size.Width / 1000:.2f} x {shape.Size.Height / 1000:.2f} cm")

    table = ReadCopiedTable(chartPath)
    header = table[0] if table else []
    print(f"copied text: {len(table)} lines; header {header!r}")
    end = table.index([]) if [] in table else len(table)
    rows = table[1:end]
    notes = table[end + 1:]
    print(f"  {len(rows)} chart rows, {sum(len(r) > 1 for r in rows)} with a sample; notes below: {len(notes)}")
    faults = []
    typeCounts = {}
    width = max((len(r) for r in table), default=0)
    for row in range(max(used.EndRow + 1, len(table))):
        copied = table[row] if row < len(table) else []
        for column in range(max(width, used.EndColumn + 1)):
            cell = sheet.getCellByPosition(column, row)
            name = TypeName(cell.getType())
            letter = chr(ord("A") + column)
            typeCounts.setdefault(letter, {})
            typeCounts[letter][name] = typeCounts[letter].get(name, 0) + 1
            want = Expected(copied[column] if column < len(copied) else "", decimalPoint, row == 0 or row > end)
            where = f"{letter}{row + 1}"
            if want[0] == "EMPTY":
                if name != "EMPTY":
                    faults.append(f"{where}: {name} {cell.getString()!r}, wanted empty")
            elif want[0] == "TIME":
                # A date number, its date and time to the millisecond, shown in the sheet's time
                # format with the locale's decimal point: the whole text, or its time of day.
                text = want[1].replace(".", decimalPoint)
                copiedAt = datetime.datetime.strptime(want[1], "%Y-%m-%d %H:%M:%S.%f") - datetime.datetime(1899, 12, 30)
                if (name != "VALUE" or cell.getString() not in (text, text.split(" ")[1])
                        or abs(cell.getValue() - copiedAt / datetime.timedelta(days=1)) * 86400 >= 0.0005):
                    faults.append(f"{where}: {name} {cell.getString()!r} ({cell.getValue()!r}), "
                                  f"wanted the time {want[1]!r}")
            elif want[0] == "VALUE":
                if name != "VALUE" or cell.getValue() != want[1]:
                    faults.append(f"{where}: {name} {cell.getString()!r} ({cell.getValue()!r}), wanted {want[1]!r}")
            elif name != "TEXT" or cell.getString() != want[1]:
                faults.append(f"{where}: {name} {cell.getString()!r}, wanted the text {want[1]!r}")
    print("cell types: " + ", ".join(f"{c} {typeCounts[c]}" for c in sorted(typeCounts)))
    print(f"cells that differ from the copied text: {len(faults)}")
    for fault in faults[:20]:
        print(f"  {fault}")
    first = next((i for i, r in enumerate(rows) if len(r) > 1), None)
    if first is not None:
        shown = [sheet.getCellByPosition(c, first + 1).getString() for c in range(5)]
        print(f"row {first + 2} shows {shown!r} for the copied {rows[first]!r}")
    for i, note in enumerate(notes):
        print(f"A{end + 2 + i} shows {sheet.getCellByPosition(0, end + 1 + i).getString()!r}")

    ReportFit(document, sheet, header, len(rows))

    samples = [float(r[4].replace(decimalPoint, ".")) for r in rows if len(r) > 4]
    average = sheet.getCellByPosition(width + 1, 0)  # right of the table, not on its last header
    average.setFormula(f"=AVERAGE(E2:E{len(rows) + 1})")
    document.calculateAll()
    if samples:
        mean = math.fsum(samples) / len(samples)
        got = average.getValue()
        print(f"=AVERAGE(E2:E{len(rows) + 1}): {got!r} ({TypeName(average.getType())}, shows {average.getString()!r}); "
              f"mean of the copied seconds {mean!r}; relative difference {abs(got - mean) / mean:.3g}")
    else:
        print(f"=AVERAGE(E2:E{len(rows) + 1}): shows {average.getString()!r}; the copied text has no sample")
    average.setString("")
    document.setModified(False)
    return 0 if not faults else 1


# A cell's text stands this far from the cell's edges, each side, in 1/100 mm (about 2 pixels).
kCellMargin = 50


class TextMeasure:
    """Text as Calc lays it out, in 1/100 mm: a text's width from the optimal width of a scratch
    column far right that holds it alone, in Arial 10 as the pasted cells; a
    line's height, and the margins', from the optimal heights of its row with one and two lines."""

    kScratchColumn = 200
    kScratchRow = 1000

    def __init__(self, sheet):
        self.sheet = sheet
        self.column = sheet.Columns.getByIndex(self.kScratchColumn)
        self.row = sheet.Rows.getByIndex(self.kScratchRow)
        self.cell = sheet.getCellByPosition(self.kScratchColumn, self.kScratchRow)
        self.cell.CharFontName, self.cell.CharHeight = "Arial", 10
        self.widths = {}
        heights = []
        for text in ("Ag", "Ag\nAg"):
            self.cell.setString(text)
            self.row.OptimalHeight = True
            heights.append(self.row.Height)
        self.lineHeight = heights[1] - heights[0]
        self.margins = heights[0] - self.lineHeight

    def OptimalWidth(self, text):
        if text not in self.widths:
            self.cell.setString(text)
            self.column.OptimalWidth = True
            self.widths[text] = self.column.Width
        return self.widths[text]

    def Width(self, text):
        """The text's own width: the optimal width less the room Calc adds around a text."""
        if not hasattr(self, "extra"):
            sample = "0123456789"
            self.extra = 2 * self.OptimalWidth(sample) - self.OptimalWidth(sample * 2)
        return self.OptimalWidth(text) - self.extra

    def Close(self):
        self.cell.setString("")
        self.column.OptimalWidth = True
        self.row.OptimalHeight = True


def LinesFor(measure, text, room):
    """The lines a wrapped text takes at `room`, broken at blanks; None when a word alone is wider."""
    lines, line = 0, ""
    for word in text.split(" "):
        if measure.Width(word) > room:
            return None
        candidate = word if not line else line + " " + word
        if line and measure.Width(candidate) > room:
            lines, line = lines + 1, word
        else:
            line = candidate
    return lines + 1


def ReportFit(document, sheet, header, rowCount):
    """Whether each header shows whole, and whether a cell of the Time column shows "###"."""
    measure = TextMeasure(sheet)
    rowHeights = [sheet.Rows.getByIndex(r).Height for r in range(2)]
    print(f"row 1 is {rowHeights[0] / 1000:.2f} cm high, row 2 {rowHeights[1] / 1000:.2f} cm; a line of "
          f"Arial 10 takes {measure.lineHeight / 1000:.2f} cm, the margins {measure.margins / 1000:.2f} cm")
    whole = 0
    for column, name in enumerate(header):
        cell = sheet.getCellByPosition(column, 0)
        shown = cell.getString()
        wrapped = bool(cell.getPropertyValue("IsTextWrapped"))
        columnWidth = sheet.Columns.getByIndex(column).Width
        room = columnWidth - 2 * kCellMargin
        nextEmpty = column + 1 >= len(header) or sheet.getCellByPosition(column + 1, 0).getString() == ""
        if wrapped:
            lines = LinesFor(measure, shown, room)
            fits = lines is not None and lines * measure.lineHeight + measure.margins <= rowHeights[0] + 1
            how = f"wrapped on {lines} lines" if lines else "wrapped, a word wider than the column"
        else:
            fits = measure.Width(shown) <= room or nextEmpty
            how = "on one line" + (", runs on over the empty cell beside" if nextEmpty else "")
        whole += fits
        print(f"  header {chr(ord('A') + column)}1 {shown!r}: {'whole' if fits else 'CUT'}, {how}; "
              f"column {columnWidth / 1000:.2f} cm, text on one line {measure.Width(shown) / 1000:.2f} cm")
    print(f"headers shown whole: {whole} of {len(header)}")
    if "Time" in header:
        column = header.index("Time")
        columnWidth = sheet.Columns.getByIndex(column).Width
        hashes, widest = 0, ""
        for row in range(1, rowCount + 1):
            cell = sheet.getCellByPosition(column, row)
            if TypeName(cell.getType()) != "VALUE":
                continue
            shown = cell.getString()
            widest = max(widest, shown, key=measure.Width)
            hashes += measure.Width(shown) > columnWidth - 2 * kCellMargin
        print(f"Time column: {columnWidth / 1000:.2f} cm wide; widest shown {widest!r} "
              f"({measure.Width(widest) / 1000:.2f} cm); cells that show \"###\": {hashes}")
    measure.Close()


def StoreGraphic(context, graphic, path):
    provider = context.ServiceManager.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", context)
    properties = []
    for name, value in (("URL", uno.systemPathToFileUrl(path)), ("MimeType", "image/png")):
        prop = PropertyValue()
        prop.Name, prop.Value = name, value
        properties.append(prop)
    provider.storeGraphic(graphic, tuple(properties))


def CheckWriter(context, desktop, outDir):
    documents = Documents(desktop, "com.sun.star.text.TextDocument")
    print(f"text documents open: {len(documents)}")
    if not documents:
        return 1
    document = documents[-1]
    graphics = document.GraphicObjects
    print(f"graphic objects: {graphics.Count}")
    for i in range(graphics.Count):
        graphic = graphics.getByIndex(i)
        size = graphic.Size
        pixels = graphic.Graphic.SizePixel
        print(f"  {graphic.Name}: {size.Width / 1000:.2f} x {size.Height / 1000:.2f} cm, "
              f"{pixels.Width}x{pixels.Height} pixels, {graphic.Graphic.MimeType}, anchored {graphic.AnchorType.value}")
        path = os.path.join(outDir, f"writer_graphic_{i}.png")
        StoreGraphic(context, graphic.Graphic, path)
        print(f"  stored as {path}")
    print(f"text tables: {document.TextTables.Count}")
    for i in range(document.TextTables.Count):
        table = document.TextTables.getByIndex(i)
        print(f"  {table.Name}: {len(table.getRows())} rows x {len(table.getColumns())} columns")
    print(f"embedded objects: {document.EmbeddedObjects.Count}")
    for i in range(document.EmbeddedObjects.Count):
        embedded = document.EmbeddedObjects.getByIndex(i)
        print(f"  {embedded.Name}: {embedded.CLSID}, {embedded.Size.Width / 1000:.2f} x "
              f"{embedded.Size.Height / 1000:.2f} cm")
    print(f"shapes on the draw page: {document.DrawPage.Count}")
    text = document.Text.String
    print(f"body text: {len(text)} characters: {text[:120]!r}")
    document.setModified(False)
    return 0


def Quit(desktop):
    for service in ("com.sun.star.document.OfficeDocument",):
        for document in Documents(desktop, service):
            document.setModified(False)
            document.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass  # the bridge goes down with the office
    return 0


def main():
    port, command = sys.argv[1], sys.argv[2]
    context, desktop = Connect(port)
    if command == "calc":
        return CheckCalc(desktop, sys.argv[3], sys.argv[4])
    if command == "writer":
        return CheckWriter(context, desktop, sys.argv[3])
    if command == "quit":
        return Quit(desktop)
    print(f"unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
