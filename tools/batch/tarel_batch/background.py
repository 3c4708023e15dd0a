"""The short form's background made of several frames: the frames named, the master that
raxis-stack makes of them in the output folder before any run, and the record that lets a
re-run keep the master it made."""
import json
import math
import os
import re
import signal
import subprocess

from .engines import wait_interruptibly
from .manifest import BadInput, expand_frames

OPERATIONS = ("mean", "median", "sum", "min", "max")
RECORD_NAME = "background.json"
# A number raxis-stack reads as --clip, in the plain spellings only.
DECIMAL = re.compile(r"\+?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?")


def expand_backgrounds(given):
    """The background frames in the order given: a name that exists is that file; else one
    with * ? or [ is a pattern, expanded in name order, and one matching nothing is refused;
    else the name itself (a file that cannot be opened fails as a run would)."""
    frames = expand_frames(given, "--background ")
    seen = {}
    for frame in frames:
        key = os.path.realpath(frame)
        if key in seen:
            raise BadInput(f"--background: the frame {frame} is named twice (also as {seen[key]})")
        seen[key] = frame
    return frames


def check_stack_options(frames, op, clip):
    """Refuses what makes no sense with these background frames: several of them without an
    operation, an operation for one, --background-clip without the mean or not above 0."""
    if len(frames) > 1 and op is None:
        raise BadInput(f"the background is {len(frames)} frames: --background-op (one of {', '.join(OPERATIONS)}) "
                       "says how to make them one")
    if len(frames) == 1 and op is not None:
        raise BadInput(f"--background-op {op} stacks several background frames, and the background is one "
                       f"({frames[0]})")
    if clip is not None:
        if op != "mean":
            raise BadInput(f"--background-clip goes with --background-op mean, not {op or 'one background frame'}")
        if not DECIMAL.fullmatch(clip) or not (math.isfinite(float(clip)) and float(clip) > 0):
            raise BadInput(f"--background-clip {clip}: not a number above 0")


def master_name(out_dir, op):
    return os.path.join(out_dir, f"background_{op}.img")


def stack_arguments(op, clip, master, frames):
    """raxis-stack's arguments after its name; the frames after --, so that none is taken as an
    option."""
    return [f"--{op}"] + (["--clip", clip] if clip is not None else []) + ["-o", master, "--"] + list(frames)


def identity(name):
    """What tells a file from one made again or changed in place, or None when there is none."""
    try:
        status = os.lstat(name)
    except OSError:
        return None
    return [status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns]


def record_of(op, clip, master, frames, made):
    """The record of a master made: the call, with every name absolute, and the file made."""
    return {"op": op, "clip": clip, "master": os.path.realpath(master),
            "frames": [os.path.realpath(frame) for frame in frames], "made": made}


def read_record(name):
    try:
        with open(name, encoding="utf-8", errors="surrogateescape") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def master_state(record, op, clip, master, frames):
    """"make" where there is no master, "keep" where it is the one this batch made of these
    frames with this operation and it has not changed since, else None (it is refused)."""
    found = identity(master)
    if found is None:
        return "make"
    if record == record_of(op, clip, master, frames, found):
        return "keep"
    return None


def make_master(raxis_stack, op, clip, master, frames, record_file):
    """Runs raxis-stack in a session of its own, which a signal to this program stops (it then
    removes what it wrote), and records the master it made. Returns the signal that stopped it,
    or None; raises BadInput for a call it refused and RuntimeError for a master not made."""
    process = subprocess.Popen([raxis_stack] + stack_arguments(op, clip, master, frames), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    caught = wait_interruptibly(process, lambda: process.send_signal(signal.SIGTERM))
    said = "; ".join(line.strip() for line in process.stderr.read().decode("utf-8", "surrogateescape").splitlines()
                     if line.strip())
    process.stderr.close()
    if caught is not None:
        return caught
    if process.returncode == 2:
        raise BadInput(f"the background {master} cannot be made: {said}")
    if process.returncode != 0:
        raise RuntimeError(f"the background {master} was not made: {said or f'exit status {process.returncode}'}")
    made = identity(master)
    with open(record_file, "w", encoding="utf-8", errors="surrogateescape") as f:
        json.dump(record_of(op, clip, master, frames, made), f)
    return None
