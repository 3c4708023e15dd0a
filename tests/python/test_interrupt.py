"""Ctrl-C during a long read, combine or write: KeyboardInterrupt, and no file left behind.
The calls release the GIL, so another thread sends SIGINT to the main thread while one runs."""
import contextlib
import os
import signal
import sys
import threading

import numpy as np
import pytest

import tarel
from raxis_bytes import frame_bytes


@contextlib.contextmanager
def ctrl_c_while(name):
    """SIGINT to the main thread every millisecond while the built-in `name` runs there,
    and only then: a profile hook arms the handler as the call starts and disarms it as
    the call ends, so that no late signal can land elsewhere."""
    armed = threading.Event()
    done = threading.Event()
    main = threading.main_thread().ident
    seen = []

    def handler(signum, frame):
        # Not in the hook itself, which Python may run with a signal pending as the call ends.
        if armed.is_set() and frame.f_code is not profile.__code__:
            seen.append(signum)
            raise KeyboardInterrupt

    def profile(frame, event, function):
        if getattr(function, "__name__", None) == name:
            if event == "c_call":
                armed.set()
            elif event in ("c_return", "c_exception"):
                armed.clear()

    def send():
        while not done.is_set():
            if armed.wait(0.01):
                signal.pthread_kill(main, signal.SIGINT)
                done.wait(0.001)

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=send)
    sender.start()
    sys.setprofile(profile)
    try:
        yield seen
    finally:
        sys.setprofile(None)
        armed.clear()
        done.set()
        sender.join()
        signal.signal(signal.SIGINT, previous)


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.img"
    path.write_bytes(frame_bytes(np.random.default_rng(1).integers(0, 30000, (4000, 4000)).astype(np.uint16)))
    return tarel.read(path)


def test_ctrl_c_stops_a_write_and_removes_the_file(tmp_path, big):
    with ctrl_c_while("write") as seen:
        with pytest.raises(KeyboardInterrupt):
            big.write(tmp_path / "out.img")
    assert seen and not (tmp_path / "out.img").exists()


def test_ctrl_c_stops_a_combine(big):
    with ctrl_c_while("combine") as seen:
        with pytest.raises(KeyboardInterrupt):
            tarel.combine(big, 1, big, -1, 0, 0, 0)
    assert seen


def test_ctrl_c_stops_a_read_waiting_on_a_pipe(tmp_path):
    # The reader waits for bytes that never come: the signal breaks off the wait.
    pipe = tmp_path / "pipe.img"
    os.mkfifo(pipe)
    data = frame_bytes(np.zeros((100, 1100), np.uint16))
    stop = threading.Event()

    def feed():
        with contextlib.suppress(BrokenPipeError), open(pipe, "wb") as f:
            f.write(data[:len(data) // 2])
            f.flush()
            stop.wait(30)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        with ctrl_c_while("read") as seen:
            with pytest.raises(KeyboardInterrupt):
                tarel.read(pipe)
    finally:
        stop.set()
        feeder.join()
    assert seen
