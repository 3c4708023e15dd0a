"""Ctrl-C during a long read, combine or write: KeyboardInterrupt, and no file left behind;
a signal that is no stop lets a read go on. The stops between lines come from the module's
test hook (_stop_after: the n-th stop check reports Ctrl-C), the signals from another
thread while a read waits on a pipe in the main thread."""
import contextlib
import gzip
import os
import signal
import threading
import time

import numpy as np
import pytest

import tarel
from raxis_bytes import frame_bytes

stop_after = tarel._tarel._stop_after


@pytest.fixture(autouse=True)
def no_stop_left():
    stop_after(0)
    yield
    stop_after(0)


# Several steps of lines between two stop checks: 600 lines of 4000 bytes.
PIXELS = np.random.default_rng(1).integers(0, 60000, (600, 2000)).astype(np.uint16)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("frames")
    (folder / "f.img").write_bytes(frame_bytes(PIXELS))
    (folder / "f.img.gz").write_bytes(gzip.compress(frame_bytes(PIXELS), compresslevel=1))
    return folder


def checks_made(call):
    """The stop checks an undisturbed call makes."""
    stop_after(0)
    call()
    return stop_after(0)


@pytest.mark.parametrize("name", ["f.img", "f.img.gz"])
def test_a_stop_between_lines_stops_a_read(files, name):
    assert checks_made(lambda: tarel.read(files / name)) >= 3
    stop_after(2)
    with pytest.raises(KeyboardInterrupt):
        tarel.read(files / name)
    np.testing.assert_array_equal(tarel.read(files / name).stored, PIXELS)


def test_a_stop_between_lines_stops_a_combine(files):
    frame = tarel.read(files / "f.img")
    assert checks_made(lambda: tarel.combine(frame, 1, frame, -1, 0, 0, 0)) >= 3
    stop_after(2)
    with pytest.raises(KeyboardInterrupt):
        tarel.combine(frame, 1, frame, -1, 0, 0, 0)
    assert not tarel.combine(frame, 1, frame, -1, 0, 0, 0).stored.any()


def test_a_stop_at_any_check_of_a_write_leaves_no_file(tmp_path, files):
    frame = tarel.read(files / "f.img")
    last = checks_made(lambda: frame.write(tmp_path / "whole.img"))
    assert last >= 3
    for check in (1, 2, last):
        stop_after(check)
        with pytest.raises(KeyboardInterrupt):
            frame.write(tmp_path / "out.img")
        assert not (tmp_path / "out.img").exists(), check
    frame.write(tmp_path / "out.img")
    assert (tmp_path / "out.img").read_bytes() == (tmp_path / "whole.img").read_bytes()


MAIN = threading.main_thread()


def wait_until_the_main_thread_waits():
    """Returns once the main thread sleeps in the kernel (in the open or a read of a pipe),
    seen so three times in a row while this thread lets go of the GIL in between."""
    stat = f"/proc/self/task/{MAIN.native_id}/stat"
    seen = 0
    for _ in range(3000):
        with open(stat) as f:
            seen = seen + 1 if f.read().rpartition(")")[2].split()[0] == "S" else 0
        if seen == 3:
            return
        time.sleep(0.01)
    raise AssertionError("the main thread never waited")


@contextlib.contextmanager
def feeding(pipe, feed, before_open=lambda: None):
    """feed(file) writes to the FIFO in another thread, which calls before_open() first;
    what they raise is raised here. A feeder left waiting for a reader that went is let on,
    to a write that fails."""
    problems = []

    def run():
        try:
            before_open()
            with contextlib.suppress(BrokenPipeError), open(pipe, "wb") as f:
                feed(f)
        except BaseException as e:  # handed to the main thread, to fail the test there
            problems.append(e)

    os.mkfifo(pipe)
    feeder = threading.Thread(target=run)
    feeder.start()
    try:
        yield
    finally:
        while feeder.is_alive():
            with contextlib.suppress(OSError):
                os.close(os.open(pipe, os.O_RDONLY | os.O_NONBLOCK))
            feeder.join(0.1)
    if problems:
        raise problems[0]


def test_ctrl_c_breaks_off_a_read_waiting_on_a_pipe(tmp_path):
    # Half a compressed frame comes, the rest never: the read waits until SIGINT comes.
    data = gzip.compress(frame_bytes(PIXELS[:100]))
    given_up = threading.Event()

    def feed(f):
        f.write(data[:len(data) // 2])
        f.flush()
        wait_until_the_main_thread_waits()
        signal.pthread_kill(MAIN.ident, signal.SIGINT)
        assert given_up.wait(30), "the read went on waiting after SIGINT"

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with feeding(tmp_path / "pipe.img.gz", feed):
            try:
                with pytest.raises(KeyboardInterrupt):
                    tarel.read(tmp_path / "pipe.img.gz")
            finally:
                given_up.set()
    finally:
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("encode", [bytes, gzip.compress], ids=["plain", "gzip"])
@pytest.mark.parametrize("waiting_in", ["open", "read"])
def test_a_signal_that_is_no_stop_lets_a_read_of_a_pipe_go_on(tmp_path, encode, waiting_in):
    # SIGUSR1 with a handler that does nothing, while the read waits for the writer to open
    # the FIFO or for the second half of the frame: it breaks off that wait, and the read
    # takes it up again.
    data = encode(frame_bytes(PIXELS[:100]))
    handled = threading.Event()

    def signal_while_the_main_thread_waits():
        wait_until_the_main_thread_waits()
        while not handled.wait(0.05):
            signal.pthread_kill(MAIN.ident, signal.SIGUSR1)

    def feed(f):
        f.write(data[:len(data) // 2])
        f.flush()
        if waiting_in == "read":
            signal_while_the_main_thread_waits()
        f.write(data[len(data) // 2:])

    previous = signal.signal(signal.SIGUSR1, lambda number, frame: handled.set())
    try:
        # In the open, the feeder opens the FIFO only once the read has been signalled there.
        before_open = signal_while_the_main_thread_waits if waiting_in == "open" else lambda: None
        with feeding(tmp_path / "pipe.img", feed, before_open):
            frame = tarel.read(tmp_path / "pipe.img")
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert handled.is_set()
    np.testing.assert_array_equal(frame.stored, PIXELS[:100])
