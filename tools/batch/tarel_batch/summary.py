"""The summary a batch prints: a row for each line, then the totals, as a table or JSON Lines."""
import json
import sys


def read_status(text):
    """(exit status, seconds) from a task's status file: 'STATUS START END', times as bash's
    EPOCHREALTIME gives them (its decimal point follows the locale)."""
    parts = text.split()
    if len(parts) != 3:
        return None, None
    try:
        start, end = (float(part.replace(",", ".")) for part in parts[1:])
        return int(parts[0]), max(0.0, end - start)
    except ValueError:
        return None, None


def totals(rows, seconds):
    counts = {state: sum(1 for row in rows if row["status"] == state) for state in ("done", "skipped", "failed")}
    return {"lines": len(rows), **counts, "seconds": round(seconds, 3)}


def table(rows, last):
    header = ("line", "output", "status", "seconds", "message")
    cells = [header] + [(str(row["line"]), row["output"], row["status"],
                         "-" if row["seconds"] is None else f"{row['seconds']:.2f}", row["message"])
                        for row in rows]
    widths = [max(len(cell[i]) for cell in cells) for i in range(4)]
    lines = []
    for cell in cells:
        text = "  ".join((cell[0].rjust(widths[0]), cell[1].ljust(widths[1]), cell[2].ljust(widths[2]),
                          cell[3].rjust(widths[3]), cell[4]))
        lines.append(text.rstrip())
    lines.append(last)
    return "\n".join(lines) + "\n"


def background_line(background):
    return (f"background: {background['output']}, the {background['op']} of {background['frames']} frames, "
            f"{background['status']}")


def json_lines(rows, total):
    return "".join(json.dumps(row) + "\n" for row in rows) + json.dumps({"total": total}) + "\n"


def print_summary(rows, as_json, elapsed, background=None):
    """The summary after a run; after a dry run (elapsed None) the counts of what would be done.
    A master background made or kept (output, op, frames, status) is named before the totals,
    and in them as JSON."""
    if elapsed is None:
        total = {"lines": len(rows), "run": sum(1 for row in rows if row["status"] == "would run")}
        total["skip"] = total["lines"] - total["run"]
        last = f"total: {total['lines']} lines, {total['run']} would run, {total['skip']} would skip"
    else:
        total = totals(rows, elapsed)
        last = (f"total: {total['lines']} lines, {total['done']} done, {total['skipped']} skipped, "
                f"{total['failed']} failed, {total['seconds']:.1f} s")
    if background is not None:
        total["background"] = background
        last = background_line(background) + "\n" + last
    sys.stdout.write(json_lines(rows, total) if as_json else table(rows, last))
    sys.stdout.flush()
