#!/usr/bin/env python3
"""band_pixels.py WHAT BEFORE.xwd AFTER.xwd

Compares two screenshots of one window, as xwd writes them, and prints a
count of pixels that AFTER has darker than BEFORE (by more than 60 of 255 in
grey):
  ink     anywhere in the window: text drawn, such as the chart's note;
  above   above the top of the cursor's line and away from its column: the
          readout in the band above the plot. The cursor's line is the column
          with the most changed pixels; its top is the plot's.
"""
import struct
import sys


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, _format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_per_rgb, _entries,
     ncolors) = fields[:20]
    if bits_per_pixel not in (24, 32):
        sys.exit(f"{path}: {bits_per_pixel} bits a pixel; only 24 and 32 are read")
    start = header_size + 12 * ncolors
    order = "<" if byte_order == 0 else ">"
    step = bits_per_pixel // 8

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // max(1, mask >> shift)

    grey = []
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        line = []
        for x in range(width):
            chunk = row[x * step:(x + 1) * step]
            value = int.from_bytes(chunk, "little" if order == "<" else "big")
            r, g, b = channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)
            line.append((r * 299 + g * 587 + b * 114) // 1000)
        grey.append(line)
    return width, height, grey


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("ink", "above"):
        sys.exit(__doc__)
    what, before_path, after_path = sys.argv[1:]
    width, height, before = read_xwd(before_path)
    other_width, other_height, after = read_xwd(after_path)
    if (width, height) != (other_width, other_height):
        sys.exit(f"the screenshots differ in size: {width}x{height} and {other_width}x{other_height}")
    darker = [(x, y) for y in range(height) for x in range(width) if before[y][x] - after[y][x] > 60]
    if what == "ink":
        print(len(darker))
        return
    changed = {}
    for y in range(height):
        for x in range(width):
            if before[y][x] != after[y][x]:
                changed.setdefault(x, []).append(y)
    if not changed:
        print(0)
        return
    column = max(changed, key=lambda x: len(changed[x]))
    top = min(changed[column])
    print(sum(1 for x, y in darker if y < top and abs(x - column) > 3))


if __name__ == "__main__":
    main()
