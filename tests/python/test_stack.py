"""tarel.stack against raxis-stack: the same bytes for every operation over frames and paths
of both byte orders, every rato class and compressed files; the refusals with their texts;
paths streamed with the GIL released; a stop between lines."""
import gzip
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import tarel
from messages import message
from raxis_bytes import frame_bytes, sample

OPS = [("mean", None, ["--mean"]), ("median", None, ["--median"]), ("sum", None, ["--sum"]), ("min", None, ["--min"]),
       ("max", None, ["--max"]), ("mean", 1.5, ["--mean", "--clip", "1.5"])]
# header order, pixel order, rato, compressed
FRAMES = [("big", "big", 8.0, False), ("little", "little", 5.5, True), ("big", "little", 1.0, False),
          ("little", "big", 8.0, True), ("big", "big", 32768.0, False)]


def raxis_stack(build, cwd, *arguments):
    return subprocess.run([os.path.join(build, "tools", "raxis-stack"), *arguments], cwd=cwd, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)


def write_stack(tmp_path, count, width=300, height=4):
    rng = np.random.default_rng(3)
    names = []
    for i in range(count):
        header, pixel, rato, packed = FRAMES[i % len(FRAMES)]
        data = frame_bytes(sample(rng, height, width, rato, marked_share=0.1, saturated_share=0.02),
                           header_order=header, pixel_order=pixel, rato=rato, memo=b"dark")
        names.append(f"f{i}.img" + (".gz" if packed else ""))
        (tmp_path / names[-1]).write_bytes(gzip.compress(data) if packed else data)
    return names


@pytest.mark.parametrize("count", [1, 2, 3, 5])
@pytest.mark.parametrize("op,clip,options", OPS, ids=["mean", "median", "sum", "min", "max", "clipped mean"])
def test_stack_writes_the_tools_bytes(tmp_path, build, count, op, clip, options):
    names = write_stack(tmp_path, count)
    done = raxis_stack(build, tmp_path, *options, "--scale", "0.75", "--pad", "-2", "-o", "tool.img", *names)
    assert done.returncode == 0, done.stderr
    # Paths, frames, and the two mixed, streamed or read where they lie.
    tarel.stack([tmp_path / n for n in names], op=op, clip=clip, scale=0.75, pad=-2).write(tmp_path / "paths.img")
    frames = [tarel.read(tmp_path / n) for n in names]
    tarel.stack(frames, op, clip, 0.75, -2).write(tmp_path / "frames.img")
    mixed = [frames[i] if i % 2 else str(tmp_path / n) for i, n in enumerate(names)]
    tarel.stack(iter(mixed), op=op, clip=clip, scale=0.75, pad=-2).write(tmp_path / "mixed.img")
    tool = (tmp_path / "tool.img").read_bytes()
    for made in ("paths.img", "frames.img", "mixed.img"):
        assert (tmp_path / made).read_bytes() == tool, made


def test_stack_refusals_and_their_texts(tmp_path):
    (tmp_path / "a.img").write_bytes(frame_bytes(np.ones((4, 300), np.uint16)))
    (tmp_path / "wide.img").write_bytes(frame_bytes(np.ones((4, 301), np.uint16)))
    (tmp_path / "coarse.img").write_bytes(frame_bytes(np.ones((4, 300), np.uint16), pixel_size=(0.1, 0.15)))
    packed = gzip.compress(frame_bytes(np.ones((4, 300), np.uint16)))
    (tmp_path / "cut.img.gz").write_bytes(packed[:-4])
    a, frame = str(tmp_path / "a.img"), tarel.read(tmp_path / "a.img")
    cases = [
        (([],), ValueError, message("stackNoFrame")),
        (([a], "mode"), ValueError, 'op must be "mean", "median", "sum", "min" or "max", not \'mode\''),
        (([a], 1), TypeError, "op must be a str, not int"),
        (([a], "median", 2.0), ValueError, 'clip goes with op="mean" alone'),
        (([a], "mean", 0), ValueError, "clip must be above 0, not 0"),
        (([a], "mean", None, float("nan")), ValueError, "scale must be finite, not nan"),
        (([a], "mean", None, float("inf")), ValueError, "scale must be finite, not inf"),
        (([a], "mean", None, "2"), TypeError, "scale must be a real number, not str"),
        (([a], "mean", None, 1.0, 0.5), TypeError, "pad must be an int, not float"),
        ((a,), TypeError, "frames_or_paths must be an iterable of tarel.Frame or paths, not str"),
        (([a, 3],), TypeError, "frames_or_paths[1] must be a tarel.Frame or a path (str, bytes or os.PathLike), "
                               "not int"),
        (([frame, str(tmp_path / "wide.img")],), tarel.RunError,
         message("stackSizeDiffers", str(tmp_path / "wide.img"), 301, 4, "frames_or_paths[0]", 300, 4)),
        (([a, tarel.read(tmp_path / "coarse.img")],), tarel.RunError,
         message("stackPixelSizeDiffers", "frames_or_paths[1]", "0.1", "0.15", a, "0.1", "0.1")),
        (([a, str(tmp_path / "cut.img.gz")],), tarel.FormatError,
         message("stackCutShort", str(tmp_path / "cut.img.gz"), "gzip")),
    ]
    for arguments, error, text in cases:
        with pytest.raises(error) as refused:
            tarel.stack(*arguments)
        assert str(refused.value) == text
    with pytest.raises(FileNotFoundError) as missing:
        tarel.stack([a, tmp_path / "missing.img"])
    assert missing.value.filename == tmp_path / "missing.img"


def test_more_paths_than_may_be_open_are_refused(tmp_path, build):
    # In a process of its own, whose hard limit cannot be raised again.
    (tmp_path / "a.img").write_bytes(frame_bytes(np.ones((2, 300), np.uint16)))
    code = ("import resource, tarel\n"
            "resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))\n"
            "try:\n"
            "    tarel.stack(['a.img'] * 100)\n"
            "except tarel.RunError as refused:\n"
            "    print(refused)\n")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.stdout == message("stackTooManyFrames", 100, 112, 40) + "\n", done.stderr


def test_paths_are_streamed_with_the_gil_released(tmp_path):
    rng = np.random.default_rng(9)
    data = frame_bytes(sample(rng, 40, 300, 8.0))
    (tmp_path / "a.img").write_bytes(data)
    os.mkfifo(tmp_path / "fed.img")
    made = {}
    worker = threading.Thread(target=lambda: made.setdefault("frame", tarel.stack([tmp_path / "a.img",
                                                                                   tmp_path / "fed.img"], "sum")))
    worker.start()
    # Fed from this thread while the stack waits on the pipe: only a stack without the GIL lets it.
    with open(tmp_path / "fed.img", "wb") as feed:
        feed.write(data)
    worker.join(60)
    assert not worker.is_alive()
    expected = tarel.stack([tarel.read(tmp_path / "a.img")] * 2, "sum")
    assert np.array_equal(made["frame"].stored, expected.stored)


def test_a_stop_between_lines_raises_keyboard_interrupt(tmp_path):
    (tmp_path / "a.img").write_bytes(frame_bytes(np.ones((4, 300), np.uint16)))
    tarel._tarel._stop_after(1)
    try:
        with pytest.raises(KeyboardInterrupt):
            tarel.stack([tmp_path / "a.img"] * 3)
    finally:
        tarel._tarel._stop_after(0)


def test_a_master_dark_takes_off_less_noise_than_one_dark(tmp_path):
    # A frame and darks of a Poisson background of mean 100: taking one dark off doubles the
    # variance (about 200); the mean of 8 darks adds an eighth (about 112.5), their median a
    # little more (about 100 + 100 * pi / 2 / 8 for large N). The pad keeps every difference
    # above 0, where the encoder would cut it.
    rng = np.random.default_rng(21)
    shape = (300, 300)
    names = []
    for i in range(9):
        names.append(tmp_path / f"dark_{i}.img")
        names[-1].write_bytes(frame_bytes(rng.poisson(100, shape).astype(np.uint16), rato=1.0))
    frame = tarel.read(names[0])
    darks = names[1:]

    def variance(dark):
        return tarel.combine(frame, 1, dark, -1, 0, 0, 1000).intensities().astype(np.float64).var()

    one = variance(tarel.read(darks[0]))
    mean = variance(tarel.stack(darks, "mean"))
    median = variance(tarel.stack(darks, "median"))
    print(f"variance of the frame minus one dark {one:.1f}, minus the mean of 8 {mean:.1f}, "
          f"minus their median {median:.1f}")
    assert 190 < one < 210
    assert 107 < mean < 118
    assert mean < median < 0.7 * one
