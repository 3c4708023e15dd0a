"""Ctrl-C during a long read, combine or write: KeyboardInterrupt, and no file left behind.
The calls release the GIL, so another thread sends SIGINT to the main thread while one runs."""
import contextlib
import gzip
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import tarel
from raxis_bytes import frame_bytes


def interrupted_inside(name, call, attempts=5):
    """Runs call() with SIGINT sent to the main thread every millisecond while the built-in
    `name` runs there, until the built-in itself raises KeyboardInterrupt: a profile hook
    arms the sender as the call starts and disarms it as the call ends, and sees whether the
    call ended by an exception. A signal handled only after the call returned (sent as it
    ended, or never seen by it) is no proof: that attempt is made again. Returns the number
    of attempts and whether the last was stopped from within."""
    state = {"armed": False, "done": False, "ended": None}
    main = threading.main_thread().ident

    def profile(frame, event, function):
        if getattr(function, "__name__", None) == name and event in ("c_call", "c_return", "c_exception"):
            state["armed"] = event == "c_call"
            if event != "c_call":
                state["ended"] = event

    def handler(signum, frame):
        if state["armed"]:
            raise KeyboardInterrupt

    def send():
        while not state["done"]:
            if state["armed"]:
                signal.pthread_kill(main, signal.SIGINT)
            time.sleep(0.001)

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=send)
    sender.start()
    try:
        for attempt in range(1, attempts + 1):
            state["ended"] = None
            sys.setprofile(profile)
            try:
                call(attempt)
                stopped = None
            except (KeyboardInterrupt, SystemError) as e:  # SystemError: raised within the hook
                stopped = e
            finally:
                sys.setprofile(None)
                state["armed"] = False
            if isinstance(stopped, KeyboardInterrupt) and state["ended"] == "c_exception":
                return attempt, True
            time.sleep(0.01)  # a signal still pending is handled, and ignored, before the next attempt
        return attempts, False
    finally:
        state["done"] = True
        sender.join()
        signal.signal(signal.SIGINT, previous)


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.img"
    path.write_bytes(frame_bytes(np.random.default_rng(1).integers(0, 30000, (4000, 4000)).astype(np.uint16)))
    return tarel.read(path)


def test_ctrl_c_stops_a_write_and_removes_the_file(tmp_path, big):
    full = 8000 * 4001

    def write(attempt):
        path = tmp_path / f"out{attempt}.img"
        try:
            big.write(path)
        finally:
            # Interrupted or not, never a partial file.
            assert not path.exists() or path.stat().st_size == full

    attempts, stopped = interrupted_inside("write", write)
    assert stopped, f"no write of {attempts} was stopped from within"
    assert not (tmp_path / f"out{attempts}.img").exists()


def test_ctrl_c_stops_a_combine(big):
    attempts, stopped = interrupted_inside("combine", lambda attempt: tarel.combine(big, 1, big, -1, 0, 0, 0))
    assert stopped, f"no combine of {attempts} was stopped from within"


@pytest.mark.parametrize("name, encode", [("pipe.img", bytes), ("pipe.img.gz", gzip.compress)])
def test_ctrl_c_stops_a_read_waiting_on_a_pipe(tmp_path, name, encode):
    # A frame through a FIFO, plain or compressed, of which only the first half ever comes:
    # the signal breaks off the wait (a read that a signal interrupts is otherwise retried).
    # Each attempt reads a FIFO of its own, since an attempt may be stopped before it has read.
    pixels = np.random.default_rng(4).integers(0, 60000, (100, 1100)).astype(np.uint16)
    data = encode(frame_bytes(pixels))
    stop = threading.Event()
    pipes, feeders = [], []

    def feed(pipe):
        with contextlib.suppress(BrokenPipeError), open(pipe, "wb") as f:
            f.write(data[:len(data) // 2])
            f.flush()
            stop.wait(30)

    def read_half_fed_pipe(attempt):
        pipe = tmp_path / f"{attempt}-{name}"
        os.mkfifo(pipe)
        pipes.append(pipe)
        feeders.append(threading.Thread(target=feed, args=(pipe,)))
        feeders[-1].start()
        return tarel.read(pipe)

    try:
        attempts, stopped = interrupted_inside("read", read_half_fed_pipe)
    finally:
        stop.set()
        # A feeder whose FIFO no read opened still waits in open(): a reader that goes at
        # once lets it on, to a write that fails.
        for pipe in pipes:
            os.close(os.open(pipe, os.O_RDONLY | os.O_NONBLOCK))
        for feeder in feeders:
            feeder.join()
    assert stopped, f"no read of {attempts} was stopped from within"
