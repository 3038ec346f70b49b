#!/usr/bin/python3
"""Reads what a paste left in a running LibreOffice, through UNO.

lo_read_back.py PORT calc CHART_TXT DECIMAL_POINT   the open spreadsheet against the copied text
lo_read_back.py PORT writer OUT_DIR                 what the open text document holds
lo_read_back.py PORT quit                           closes every document unsaved and ends LibreOffice

Runs under Debian's /usr/bin/python3, which has python3-uno's module.
"""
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
                # A date number, shown in the sheet's time format with the locale's decimal point.
                if name != "VALUE" or cell.getString() != want[1].replace(".", decimalPoint):
                    faults.append(f"{where}: {name} {cell.getString()!r}, wanted the time {want[1]!r}")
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

    samples = [float(r[4].replace(decimalPoint, ".")) for r in rows if len(r) > 4]
    average = sheet.getCellByPosition(7, 0)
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
