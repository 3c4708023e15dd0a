"""What tarel's errorLog says: of the output an earlier run left, and of the run just done. A
run's report is its run line and the lines after it, as tarel writes them."""
import os

from . import _facts

RUN_LINE_START = _facts.RUN_LINE_START
SUCCESS_LINE = _facts.SUCCESS.rstrip("\n")
ALREADY_EXISTS = _facts.OUTPUT_EXISTS.rstrip("\n")
NOTHING_LEFT = _facts.OUTPUT_REMOVED.rstrip("\n")


def reports(log_text):
    """The errorLog's reports in order, each the list of its lines, the run line first."""
    found = []
    for line in log_text.split("\n"):
        if line.startswith(RUN_LINE_START):
            found.append([line])
        elif found and line:
            found[-1].append(line)
    return found


def previous_result(log_text):
    """What the errorLog says of its output: "done" (the last run that made it succeeded),
    "partial" (it failed and may have left a salvaged or cut output) or "none". A report that
    found the output already there, or one that removed its output, says nothing about a file
    of that name now."""
    for report in reversed(reports(log_text)):
        if ALREADY_EXISTS in report:
            continue
        if report[-1] == SUCCESS_LINE:
            return "done"
        return "none" if NOTHING_LEFT in report else "partial"
    return "none"


def run_outcome(status, log_tail, stdout_text, stderr_text):
    """(state, message) of a run from its exit status (None when it did not finish), what its
    errorLog gained and its standard streams. A failure's message is the errorLog's lines after
    the run line, then the notices (a salvage says so there); else what it said on standard
    error. Another batch's run of the same output may have added its own lines meanwhile, even
    among this run's: the state is this run's exit status (with a success line added), and no
    report is taken as this run's."""
    added = [line for line in log_tail.split("\n") if line]
    if status == 0 and SUCCESS_LINE in added:
        return "done", ""

    def lines(text):
        return [line.strip() for line in text.split("\n") if line.strip()]

    said = [line.strip() for line in added if not line.startswith(RUN_LINE_START) and line != SUCCESS_LINE]
    said += lines(stdout_text)
    message = "; ".join(dict.fromkeys(said or lines(stderr_text)))
    if not message:
        message = "not run" if status is None else f"exit status {status}"
    return "failed", message


def size_of(name):
    try:
        return os.path.getsize(name)
    except OSError:
        return 0


def read_tail(name, offset):
    """What the file gained past offset (its size before a run)."""
    try:
        with open(name, "rb") as f:
            f.seek(offset)
            return f.read().decode("utf-8", "surrogateescape")
    except OSError:
        return ""
