#!/usr/bin/python3
"""Reads what a paste left in a running LibreOffice, through UNO.

lo_read_back.py PORT calc CHART_TXT DECIMAL_POINT   the open spreadsheet against the copied text
lo_read_back.py PORT writer OUT_DIR                 what the open text document holds
lo_read_back.py PORT quit                           closes every document unsaved and ends LibreOffice

Runs under Debian's /usr/bin/python3, which has python3-uno's module.
"""
import math
import os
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


def ReadChartText(path, decimalPoint):
    rows = []
    with open(path, encoding="utf-8") as text:
        for line in text.read().split("\n"):
            if line == "":
                continue
            label, value = line.split("\t")
            rows.append((int(label), None if value == "" else float(value.replace(decimalPoint, "."))))
    return rows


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

    expected = ReadChartText(chartPath, decimalPoint)
    print(f"copied text: {len(expected)} lines, {sum(v is not None for _, v in expected)} with a value")
    faults = []
    typeCounts = {"A": {}, "B": {}}
    for row in range(max(used.EndRow + 1, len(expected))):
        a = sheet.getCellByPosition(0, row)
        b = sheet.getCellByPosition(1, row)
        for column, cell in (("A", a), ("B", b)):
            name = TypeName(cell.getType())
            typeCounts[column][name] = typeCounts[column].get(name, 0) + 1
        if row >= len(expected):
            faults.append(f"row {row + 1}: beyond the copied text, A={a.getString()!r} B={b.getString()!r}")
            continue
        label, value = expected[row]
        if TypeName(a.getType()) != "VALUE" or a.getValue() != label:
            faults.append(f"A{row + 1}: {TypeName(a.getType())} {a.getString()!r}, wanted the number {label}")
        if value is None:
            if TypeName(b.getType()) != "EMPTY":
                faults.append(f"B{row + 1}: {TypeName(b.getType())} {b.getString()!r}, wanted empty")
        elif TypeName(b.getType()) != "VALUE" or b.getValue() != value:
            faults.append(f"B{row + 1}: {TypeName(b.getType())} {b.getString()!r} ({b.getValue()!r}), "
                          f"wanted the number {value!r}")
    for column in ("C", "D", "E"):
        index = ord(column) - ord("A")
        if used.EndColumn >= index:
            faults.append(f"column {column} is used")
    print(f"cell types: A {typeCounts['A']}, B {typeCounts['B']}")
    print(f"cells that differ from the copied text: {len(faults)}")
    for fault in faults[:20]:
        print(f"  {fault}")
    firstSample = next((i for i, (_, v) in enumerate(expected) if v is not None), None)
    if firstSample is not None:
        cell = sheet.getCellByPosition(1, firstSample)
        print(f"B{firstSample + 1} shows {cell.getString()!r} for the copied "
              f"{open(chartPath, encoding='utf-8').read().split(chr(10))[firstSample]!r}")

    samples = [v for _, v in expected if v is not None]
    average = sheet.getCellByPosition(3, 0)
    average.setFormula("=AVERAGE(B1:B301)")
    document.calculateAll()
    if samples:
        mean = math.fsum(samples) / len(samples)
        got = average.getValue()
        print(f"=AVERAGE(B1:B301): {got!r} ({TypeName(average.getType())}, shows {average.getString()!r}); "
              f"mean of the copied values {mean!r}; relative difference {abs(got - mean) / mean:.3g}")
    else:
        print(f"=AVERAGE(B1:B301): shows {average.getString()!r}; the copied text has no value")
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
