"""The whole-array way a user would combine two R-AXIS frames today: fabio reads both,
numpy computes file1 * c1 + shifted file2 * c2 + pad in float64, the result is encoded
with file 1's rato and written behind file 1's header record.

    numpy_peer.py FILE1 C1 FILE2 C2 DX DZ PAD OUTPUT
"""
import sys

import fabio
import numpy as np


def main(argv):
    name1, c1, name2, c2, dx, dz, pad, output = argv
    c1, c2, pad = float(c1), float(c2), float(pad)
    dx, dz = int(dx), int(dz)
    image1 = fabio.open(name1)
    image2 = fabio.open(name2)
    d1 = image1.data.astype(np.float64)
    d2 = image2.data.astype(np.float64)
    h1, w1 = d1.shape
    h2, w2 = d2.shape
    v = d1 * c1
    r0, r1 = max(0, -dz), min(h1, h2 - dz)
    k0, k1 = max(0, -dx), min(w1, w2 - dx)
    if r0 < r1 and k0 < k1:
        v[r0:r1, k0:k1] = d2[r0 + dz:r1 + dz, k0 + dx:k1 + dx] * c2 + v[r0:r1, k0:k1]
    v += pad

    rato = float(image1.header["Photomultiplier Ratio"])
    largest = np.floor(32767 * rato + 0.5) if rato != 1 else 32767.0
    rounded = np.floor(v + 0.5)
    marked = np.floor(v / rato + 0.5) + 32768
    stored = np.where(rounded <= 32767, rounded, marked)
    stored = np.where(v > 0, stored, 0)
    stored = np.where(v >= largest, 65535, stored).astype(">u2")

    record = int(image1.header["Record Length"])
    with open(name1, "rb") as source:
        header = source.read(record)
    line_bytes = 2 * w1
    with open(output, "xb") as out:
        out.write(header)
        if line_bytes == record:
            out.write(stored.tobytes())
        else:
            tail = bytes(record - line_bytes)
            for line in stored:
                out.write(line.tobytes() + tail)


if __name__ == "__main__":
    main(sys.argv[1:])
