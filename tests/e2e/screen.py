# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""What a viewer would notice on a screenshot: pixels, regions and the shape of
the text in a rectangle, compared between two pictures."""

import harness


class Image:
    """An RGB screenshot, parsed from binary PPM."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def from_ppm(cls, ppm):
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos : pos + 1].isspace():
                pos += 1
            if ppm[pos : pos + 1] == b"#":
                pos = ppm.index(b"\n", pos)
                continue
            end = pos
            while not ppm[end : end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        harness.check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format")
        width, height = int(fields[1]), int(fields[2])
        return cls(width, height, ppm[pos + 1 : pos + 1 + width * height * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i : i + 3])

    def region(self, x, y, width, height):
        return [[self.pixel(x + i, y + j) for i in range(width)] for j in range(height)]

    def differs(self, other, x, y, width, height):
        """How many pixels of the region differ between two screenshots."""
        return sum(1 for j in range(height) for i in range(width)
                   if self.pixel(x + i, y + j) != other.pixel(x + i, y + j))


def ink(image, rect):
    """The text inside a screen rectangle as a mask of dark pixels, cropped to
    its bounding box: the same text in the same font gives the same mask,
    whether drawn enabled or greyed out."""
    x, y, w, h = rect
    background = image.pixel(x, y)
    level = sum(background) // 3
    rows = [[sum(image.pixel(x + i, y + j)) // 3 < level - 50 for i in range(w)]
            for j in range(h)]
    used_rows = [j for j in range(h) if any(rows[j])]
    used_cols = [i for i in range(w) if any(rows[j][i] for j in range(h))]
    if not used_rows:
        return []
    return [row[used_cols[0] : used_cols[-1] + 1]
            for row in rows[used_rows[0] : used_rows[-1] + 1]]


def same_text(a, b):
    if not a or len(a) != len(b) or len(a[0]) != len(b[0]):
        return False
    differ = sum(p != q for ra, rb in zip(a, b) for p, q in zip(ra, rb))
    return differ <= len(a) * len(a[0]) // 8
