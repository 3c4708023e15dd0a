"""What a batch does with each run, from what earlier runs left: skip it, run it, or move its
partial output aside and run it."""
import os

from .errorlog import previous_result


def read_text(name):
    try:
        with open(name, "rb") as f:
            return f.read().decode("utf-8", "surrogateescape")
    except FileNotFoundError:
        return ""


def aside_name(output, taken):
    """A free name that says the file is a failed run's partial output."""
    candidate = output + ".partial"
    number = 1
    while os.path.lexists(candidate) or os.path.realpath(candidate) in taken:
        number += 1
        candidate = f"{output}.partial.{number}"
    return candidate


def plan(runs):
    """(run, action, aside) for every run: action "skip", "run" or "aside" (move the partial
    output to aside, then run)."""
    taken = {os.path.realpath(name) for run in runs for name in run.inputs + (run.output, run.errorlog)}
    planned = []
    for run in runs:
        exists = os.path.lexists(run.output)
        result = previous_result(read_text(run.errorlog)) if exists else "none"
        if result == "done":
            planned.append((run, "skip", None))
        elif result == "partial":
            aside = aside_name(run.output, taken)
            taken.add(os.path.realpath(aside))
            planned.append((run, "aside", aside))
        else:
            planned.append((run, "run", None))
    return planned


def move_aside(source, target):
    """Renames without ever replacing a file: a hard link fails where the name exists."""
    try:
        os.link(source, target, follow_symlinks=False)
    except OSError as error:
        if isinstance(error, FileExistsError):
            raise
        if os.path.lexists(target):
            raise FileExistsError(target) from error
        os.rename(source, target)
        return
    os.unlink(source)
