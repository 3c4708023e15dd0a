"""R-AXIS files made and taken apart byte by byte, without tarel's code, for the Python tests
(the package's, and the checks against independent readers)."""
import struct

import numpy as np

SIGN = {"big": ">", "little": "<"}


def record_length(width, header_order):
    """The record length a detector writes: two bytes a pixel, at least the header;
    a multiple of 512 for a little-endian (old layout) header."""
    length = max(2 * width, 2048)
    return (length + 511) // 512 * 512 if header_order == "little" else length


def frame_bytes(stored, *, header_order="big", pixel_order="big", rato=8.0, record=None, centre=(10.25, 5.75),
                pixel_size=(0.1, 0.1), memo=b"", texts=(), numbers=()):
    """A whole file. `stored` holds the stored values (height, width); `record` the record
    length (default as a detector writes it); `texts` (offset, bytes) into block 1, after the
    memo; `numbers` (offset, format, value) into block 1 in the header's order."""
    height, width = stored.shape
    record = record or record_length(width, header_order)
    h = SIGN[header_order]
    block1 = bytearray(1024)
    block1[0:6] = b"R-AXIS"
    block1[92:92 + len(memo)] = memo
    for offset, value in texts:
        block1[offset:offset + len(value)] = value
    struct.pack_into(h + "ff", block1, 540, *centre)
    struct.pack_into(h + "iiffii", block1, 768, width, height, pixel_size[0], pixel_size[1], record, height)
    struct.pack_into(h + "f", block1, 800, rato)
    for offset, form, value in numbers:
        struct.pack_into(h + form, block1, offset, value)
    # Block 2's pixel-order marker: zero for pixels in the header's order, every byte set otherwise.
    block2 = bytearray(1024)
    opposite = pixel_order != header_order
    if header_order == "little":
        struct.pack_into("<H", block2, 26, 0x0101 if opposite else 0)
    else:
        struct.pack_into(">I", block2, 72, 0x01010101 if opposite else 0)
    out = bytearray(bytes(block1) + bytes(block2) + bytes(record - 2048))
    lines = np.zeros((height, record // 2), dtype=SIGN[pixel_order] + "u2")
    lines[:, :width] = stored
    out += lines.tobytes()
    return bytes(out)


def write_frame(path, stored, **options):
    with open(path, "wb") as f:
        f.write(frame_bytes(np.asarray(stored), **options))


def parse(data):
    """A file taken apart: the header orders, block 1's numbers that matter here, the memo,
    and the stored values of every line, in the file's own record length."""
    header_order = "little" if struct.unpack_from("<i", data, 784)[0] & 0xFFFF else "big"
    h = SIGN[header_order]
    width, height, xsize, zsize, record, count = struct.unpack_from(h + "iiffii", data, 768)
    marker = data[1024 + 26] if header_order == "little" else data[1024 + 72]
    pixel_order = header_order if marker == 0 else ("big" if header_order == "little" else "little")
    lines = np.frombuffer(data, dtype=SIGN[pixel_order] + "u2", offset=record, count=count * record // 2)
    return {
        "header_order": header_order,
        "pixel_order": pixel_order,
        "width": width,
        "height": height,
        "record": record,
        "count": count,
        "rato": struct.unpack_from(h + "f", data, 800)[0],
        "centre": struct.unpack_from(h + "ff", data, 540),
        "memo": data[92:172].rstrip(b"\0"),
        "stored": lines.reshape(count, record // 2)[:, :width].astype(np.uint16),
        "tail": lines.reshape(count, record // 2)[:, width:],
        "length": len(data),
    }


def sample(rng, height, width, rato, marked_share=0.05, saturated_share=0.002):
    """Stored values as a detector writes them: counts up to 32766, a share marked with
    magnitudes whose intensity lies above 32767, a few saturated (0xFFFF)."""
    values = rng.integers(0, 32767, size=(height, width))
    if rato != 1:
        marks = rng.random((height, width)) < marked_share
        low = int(32767 // rato) + 1
        values[marks] = 0x8000 | rng.integers(low, 32767, size=int(marks.sum()))
        values[rng.random((height, width)) < saturated_share] = 0xFFFF
    return values.astype(np.uint16)


def sample_counts(rng, height, width, marked_share, top):
    """Stored values: unmarked counts, with a share marked (magnitudes up to `top`)."""
    values = rng.integers(0, 20000, size=(height, width))
    marks = rng.random((height, width)) < marked_share
    values[marks] = 0x8000 | rng.integers(1, top + 1, size=int(marks.sum()))
    return values
