"""Checks a scanned image of the virtual scanner's test chart, read by an independent
reader: PIL for BMP files, ImageMagick for 16-bit TIFF files.

usage: check_scan_image.py FILE EXPECTED_JSON

EXPECTED_JSON gives the geometry (width of one side, lines, sides, resolution, the dark lines
before the sheet's leading edge, colour or gray, the full scale of a sample) and the
chart's layout in 1/600 inch. The sides lie next to each other, the front on the left.
Prints what does not match and exits 1, or prints "ok".
"""
import json
import subprocess
import sys


def load_bmp(path):
    from PIL import Image
    image = Image.open(path)
    image.load()
    return image.mode, image.size, (lambda x, y: image.getpixel((x, y)))


def load_tiff(path, colour):
    # ImageMagick's raw 16-bit samples, top line first.
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    kind = "rgb" if colour else "gray"
    raw = subprocess.run(["/usr/bin/convert", path, "-depth", "16", "-endian", "LSB", kind + ":-"],
                         check=True, capture_output=True).stdout
    n = 3 if colour else 1

    def pixel(x, y):
        at = (y * width + x) * n * 2
        values = tuple(raw[at + 2 * i] | raw[at + 2 * i + 1] << 8 for i in range(n))
        return values if colour else values[0]

    return ("RGB" if colour else "L"), (width, height), pixel


def main():
    path, expected = sys.argv[1], json.loads(sys.argv[2])
    colour = expected["colour"]
    if path.lower().endswith((".tif", ".tiff")):
        mode, size, raw_pixel = load_tiff(path, colour)
    else:
        mode, size, raw_pixel = load_bmp(path)
    scale = 255.0 / expected["full_scale"]
    errors = []
    want_mode = "RGB" if colour else "L"
    if mode != want_mode:
        errors.append("mode %s, not %s" % (mode, want_mode))
    want_size = (expected["width"] * expected["sides"], expected["lines"])
    if tuple(size) != want_size:
        errors.append("size %s, not %s" % (size, want_size))
    if errors:
        print("\n".join(errors))
        return 1

    res, top, width = expected["resolution"], expected["top"], expected["width"]

    def at(side, x600, y600):
        x = side * width + x600 * res // 600
        y = top + y600 * res // 600
        p = raw_pixel(x, y)
        if colour:
            return tuple(v * scale for v in p)
        return p * scale

    def level(p):
        return sum(p) / 3 if colour else p

    chart = expected["chart"]
    mark_y = (chart["mark_top"] + chart["mark_bottom"]) // 2
    wedge_y = (chart["wedge_top"] + chart["wedge_bottom"]) // 2
    marks = [chart["front_mark_left"] + chart["mark_width"] // 2, chart["back_mark_left"] + chart["mark_width"] // 2]
    for side in range(expected["sides"]):
        name = ["front", "back"][side]
        # The side mark: dark at this side's place, paper at the other side's.
        own, other = level(at(side, marks[side], mark_y)), level(at(side, marks[1 - side], mark_y))
        if not (own < 64 and other > 150):
            errors.append("%s: side mark %.0f, the other side's place %.0f" % (name, own, other))
        # The wedge rises to the right on the front, to the left on the back.
        left = level(at(side, chart["wedge_left"] + 300, wedge_y))
        right = level(at(side, chart["wedge_right"] - 300, wedge_y))
        if not ((right - left > 100) if side == 0 else (left - right > 100)):
            errors.append("%s: wedge from %.0f on the left to %.0f on the right" % (name, left, right))
        # The colour patches: each in its own plane; gray shows them as the mean.
        patch_y = (chart["patch_top"] + chart["patch_bottom"]) // 2
        for k, expected in enumerate(chart["patches"][side]):
            p = at(side, chart["patch_left"] + k * chart["patch_width"] + chart["patch_width"] // 2, patch_y)
            if colour:
                strongest = "rgb"[max(range(3), key=lambda c: p[c])] if max(p) > 150 else "k"
                if strongest != expected:
                    errors.append("%s: patch %d is %s (%s), not %s" % (name, k, strongest,
                                                                       ", ".join("%.0f" % v for v in p), expected))
            elif (expected == "k") != (p < 64):
                errors.append("%s: patch %d level %.0f" % (name, k, p))
        # Plain paper in the margin, dark before the leading edge.
        margin = level(at(side, chart["margin"] // 2, mark_y))
        if margin < 150:
            errors.append("%s: margin %.0f" % (name, margin))
        if top > 0:
            p = raw_pixel(side * width + width // 2, 0)
            edge = (sum(p) / 3 if colour else p) * scale
            if edge > 64:
                errors.append("%s: line 0 before the leading edge is %.0f" % (name, edge))
    print("\n".join(errors) if errors else "ok")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
