"""The combination rule written out independently of tarel, and an output's lines read back,
for the checks against independent readers."""
import math

import numpy as np


def largest(rato):
    if rato == 1:
        return 32767
    return math.floor(32767 * rato + 0.5)


def decode(stored, rato):
    """Intensities of stored values under tarel's rule: marked values are m * rato
    rounded half up, and zero at rato 1."""
    stored = stored.astype(np.int64)
    m = stored & 0x7FFF
    marked = (stored & 0x8000) != 0
    scaled = np.zeros_like(m) if rato == 1 else np.floor(m * float(rato) + 0.5).astype(np.int64)
    return np.where(marked, scaled, stored)


def encode(x, rato):
    x = np.asarray(x, dtype=np.float64)
    r = np.floor(x + 0.5)
    marked = (np.floor(x / rato + 0.5).astype(np.int64) | 0x8000) if rato != 1 else 0
    out = np.where(r <= 32767, r, marked)
    out = np.where(x > 0, out, 0)
    return np.where(x < largest(rato), out, 0xFFFF).astype(np.int64)


def combine(a, rato_a, b, rato_b, c1, c2, dx, dz, pad):
    """Stored output values: file 1 times c1, plus file 2 at (x + dx, z + dz) times c2
    where it has that pixel, plus pad, encoded with file 1's rato. The coefficients used
    here are binary fractions, so every sum is exact in double."""
    value = decode(a, rato_a) * c1 + pad
    h1, w1 = a.shape
    h2, w2 = b.shape
    z0, z1 = max(0, -dz), min(h1, h2 - dz)
    x0, x1 = max(0, -dx), min(w1, w2 - dx)
    if z0 < z1 and x0 < x1:
        value[z0:z1, x0:x1] += decode(b, rato_b)[z0 + dz:z1 + dz, x0 + dx:x1 + dx] * c2
    return encode(value, rato_a)


def stored_lines(path, width, height):
    raw = np.fromfile(path, dtype=">u2")
    assert raw.size == (height + 1) * width, f"{path}: {raw.size * 2} bytes"
    return raw[width:].reshape(height, width).astype(np.int64)
