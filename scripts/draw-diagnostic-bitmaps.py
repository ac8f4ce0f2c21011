#!/usr/bin/env python3
"""Draws the 48 x 48, 16-colour bitmaps of the service dialogs as XPM files into
src/Resources/bitmaps/. The pictures leave their lowest 18 rows to the sensor's name,
which the Dcon check draws over them. Run it again after changing a drawing."""

import math
import os

PALETTE = {
    'k': '#000000', 'm': '#800000', 'g': '#008000', 'o': '#808000',
    'n': '#000080', 'p': '#800080', 't': '#008080', 's': '#C0C0C0',
    'G': '#808080', 'r': '#FF0000', 'l': '#00FF00', 'y': '#FFFF00',
    'b': '#0000FF', 'f': '#FF00FF', 'a': '#00FFFF', 'w': '#FFFFFF',
}
SIZE = 48


class Canvas:
    def __init__(self, ground):
        self.px = [[ground] * SIZE for _ in range(SIZE)]

    def dot(self, x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.dot(x, y0, c)
            self.dot(x, y1, c)
        for y in range(y0, y1 + 1):
            self.dot(x0, y, c)
            self.dot(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.dot(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def disc(self, cx, cy, r, c, edge=None):
        for y in range(SIZE):
            for x in range(SIZE):
                d = math.hypot(x - cx, y - cy)
                if d <= r:
                    self.dot(x, y, edge if edge and d > r - 1 else c)

    def xpm(self, name):
        used = sorted({c for row in self.px for c in row})
        lines = ['/* XPM */', 'static const char* const %s[] = {' % name,
                 '"%d %d %d 1",' % (SIZE, SIZE, len(used))]
        lines += ['"%s c %s",' % (c, PALETTE[c]) for c in used]
        lines += ['"%s",' % ''.join(row) for row in self.px]
        lines[-1] = lines[-1].rstrip(',')
        lines.append('};')
        return '\n'.join(lines) + '\n'


def ground(active):
    # active pictures on white, idle ones on the grey the name is drawn on
    return Canvas('w' if active else 's')


def sensor_lamp(c, x, y, active):
    c.disc(x, y, 3, 'r' if active else 'G', 'k')


def door(active):
    c = ground(active)
    c.fill(6, 6, 41, 27, 'G')  # the scanner's body
    c.frame(6, 6, 41, 27, 'k')
    if active:  # the door swung open to the left
        for i in range(12):
            c.line(6 - i // 3, 6 + i, 20 - i, 6 + i, 'y')
        c.line(6, 6, 0, 18, 'k')
        c.line(20, 6, 8, 18, 'k')
        c.fill(21, 8, 39, 25, 'k')  # the open inside
    else:
        c.fill(9, 9, 38, 24, 'y')
        c.frame(9, 9, 38, 24, 'k')
        c.fill(34, 15, 36, 18, 'k')  # handle
    return c


def rollers(c, y, active_sheet):
    c.disc(16, y - 5, 4, 'G', 'k')
    c.disc(16, y + 5, 4, 'G', 'k')
    if active_sheet:
        c.fill(2, y - 1, 45, y, 'b')


def regist(active):
    c = ground(active)
    c.line(2, 15, 45, 15, 'k')  # the paper path
    rollers(c, 15, active)
    sensor_lamp(c, 32, 8, active)
    c.line(32, 11, 32, 14, 'r' if active else 'G')
    return c


def feed(active):
    c = ground(active)
    c.line(4, 26, 44, 10, 'k')  # the tray
    if active:
        for i in range(4):
            c.line(8, 22 - 2 * i, 38, 10 - 2 * i, 'b')
    c.disc(40, 6, 4, 'G', 'k')  # pick roller
    sensor_lamp(c, 22, 24, active)
    return c


def loop(active):
    c = ground(active)
    c.line(2, 24, 14, 24, 'k')
    c.line(34, 24, 45, 24, 'k')
    if active:  # the sheet bulges up into a loop
        for x in range(14, 35):
            c.dot(x, round(24 - 14 * math.sin((x - 14) / 20 * math.pi)), 'b')
            c.dot(x, round(23 - 14 * math.sin((x - 14) / 20 * math.pi)), 'b')
        c.line(2, 23, 14, 23, 'b')
        c.line(34, 23, 45, 23, 'b')
    else:
        c.line(14, 24, 34, 24, 'k')
    sensor_lamp(c, 24, 5, active)
    return c


def cover(active):
    c = ground(active)
    c.fill(8, 18, 39, 28, 'G')  # sensor glass under its cover
    c.fill(12, 22, 35, 24, 'a')
    c.frame(8, 18, 39, 28, 'k')
    if active:  # lifted
        c.line(8, 17, 36, 2, 'k')
        c.line(9, 17, 37, 3, 'n')
        c.line(10, 17, 38, 4, 'n')
    else:
        c.fill(8, 14, 39, 17, 'n')
        c.frame(8, 14, 39, 17, 'k')
    return c


def status_dot(active):
    c = Canvas('s')
    c.disc(7.5, 7.5, 6, 'r' if active else 'G', 'k')
    return c


BITMAPS = [
    (139, 'regist_off', regist, False), (144, 'regist_on', regist, True),
    (140, 'feed_off', feed, False), (143, 'feed_on', feed, True),
    (141, 'door_closed', door, False), (142, 'door_open', door, True),
    (173, 'loop_off', loop, False), (172, 'loop_on', loop, True),
    (178, 'cover_closed', cover, False), (177, 'cover_open', cover, True),
]


def main():
    here = os.path.join(os.path.dirname(__file__), '..', 'src', 'Resources', 'bitmaps')
    os.makedirs(here, exist_ok=True)
    for rid, name, draw, active in BITMAPS:
        with open(os.path.join(here, '%d_%s.xpm' % (rid, name)), 'w') as f:
            f.write(draw(active).xpm('bitmap_%d' % rid))
    global SIZE
    SIZE = 16
    for rid, name, active in [(187, 'dot_on', True), (186, 'dot_off', False)]:
        with open(os.path.join(here, '%d_%s.xpm' % (rid, name)), 'w') as f:
            f.write(status_dot(active).xpm('bitmap_%d' % rid))


if __name__ == '__main__':
    main()
