"""The runs of a batch: a manifest's lines, or those the short form makes from a background and
frames, and the names that would make runs step on each other or on the batch."""
import glob
import os

from . import _facts

FIELDS = ("FILE1", "C1", "FILE2", "C2", "DX", "DZ", "PAD", "OUTPUT", "ERRORLOG")
# Suffixes of the compressions tarel reads; an output is always plain, so its name drops them.
COMPRESSION_SUFFIXES = tuple("." + compression.suffix for compression in _facts.COMPRESSIONS)


class BadInput(Exception):
    """A manifest or an option refused before anything runs (exit status 2)."""


class Run:
    """One manifest line: its number and the nine arguments after -rax."""

    def __init__(self, line, fields):
        self.line = line
        self.fields = tuple(fields)

    @property
    def output(self):
        return self.fields[7]

    @property
    def errorlog(self):
        return self.fields[8]

    @property
    def inputs(self):
        return (self.fields[0], self.fields[2])


def parse_manifest(text, source):
    """The runs of a manifest's text; a line of blanks or one starting with # is skipped, and so
    is the byte-order mark that some editors put first."""
    if text.startswith("\ufeff"):
        text = text[1:]
    runs = []
    for number, raw in enumerate(text.split("\n"), 1):
        if raw.endswith("\r"):
            raw = raw[:-1]
        if not raw.strip() or raw.lstrip().startswith("#"):
            continue
        fields = raw.split("\t")
        if len(fields) != len(FIELDS):
            raise BadInput(f"{source}: line {number}: {len(fields)} fields, expected 9 separated by tabs "
                           f"({' '.join(FIELDS)})")
        for index, field in enumerate(fields):
            if not field:
                raise BadInput(f"{source}: line {number}: field {index + 1} ({FIELDS[index]}) is empty")
        runs.append(Run(number, fields))
    if not runs:
        raise BadInput(f"{source}: no runs in it")
    return runs


def output_name(frame):
    """The output's file name for a frame: its own, without a compression suffix."""
    name = os.path.basename(frame)
    for suffix in COMPRESSION_SUFFIXES:
        if name.endswith(suffix) and len(name) > len(suffix):
            return name[: -len(suffix)]
    return name


def expand_frames(names, option=""):
    """The frames named, in the order given: a name that exists is that file; else one with
    * ? or [ is a pattern, expanded in name order (hidden files left out, as a shell leaves
    them), and one matching nothing is refused, its option (with a blank) before it."""
    frames = []
    for name in names:
        if not os.path.lexists(name) and glob.has_magic(name):
            matches = sorted(glob.glob(name))
            if not matches:
                raise BadInput(f"{option}{name}: matches no file")
            frames.extend(matches)
        else:
            frames.append(name)
    return frames


def short_form_runs(background, frames, out_dir, c1, c2, dx, dz, pad):
    """A manifest line per frame: frame × c1 + background × c2, the output in out_dir under the
    frame's name, its errorLog beside it (the output's name + .log)."""
    runs = []
    for number, frame in enumerate(frames, 1):
        output = os.path.join(out_dir, output_name(frame))
        runs.append(Run(number, (frame, c1, background, c2, dx, dz, pad, output, output + ".log")))
    return runs


def manifest_text(runs):
    return "".join("\t".join(run.fields) + "\n" for run in runs)


def folders_of(path):
    """The folders that hold an absolute path, nearest first."""
    found = []
    parent = os.path.dirname(path)
    while parent != path:
        found.append(parent)
        path, parent = parent, os.path.dirname(parent)
    return found


def check_runs(runs, source, manifest=None, work=None):
    """Refuses names that would make runs step on each other or on the batch: an output or
    errorLog named twice, an errorLog shared (concurrent reports would interleave, and the last
    report of an output could not be told), an output or errorLog that is an input of some
    line, the manifest, in the work folder (whose records are replaced at each start), or the
    folder of any other name (the run that makes the folder fails; the other runs cannot)."""
    keys = {}

    def key(name):
        if name not in keys:
            keys[name] = os.path.realpath(name)
        return keys[name]

    inputs = {}
    for run in runs:
        for name in run.inputs:
            inputs.setdefault(key(name), run.line)
    # Each folder that holds a name, with the first name it holds.
    holders = {}
    named = [(f"field {field} ({FIELDS[field - 1]}) {name} of line {run.line}", name)
             for run in runs for field, name in ((1, run.fields[0]), (3, run.fields[2]), (8, run.output),
                                                 (9, run.errorlog))]
    named += [("the manifest", manifest)] if manifest else []
    named += [("the work folder", work)] if work else []
    for what, name in named:
        for folder in folders_of(key(name)):
            holders.setdefault(folder, what)
    work_key = key(work) if work else None
    written = {}
    for run in runs:
        for field, name in ((8, run.output), (9, run.errorlog)):
            prefix = f"{source}: line {run.line}: field {field} ({FIELDS[field - 1]}) {name}"
            name_key = key(name)
            if name_key in written:
                other_line, other_field = written[name_key]
                raise BadInput(f"{prefix} is already field {other_field} ({FIELDS[other_field - 1]}) "
                               f"of line {other_line}")
            if name_key in inputs:
                raise BadInput(f"{prefix} is an input of line {inputs[name_key]}")
            if manifest and name_key == key(manifest):
                raise BadInput(f"{prefix} is the manifest")
            if work_key and (name_key == work_key or work_key in folders_of(name_key)):
                raise BadInput(f"{prefix} is in the work folder {work}")
            if name_key in holders:
                raise BadInput(f"{prefix} would be the folder of {holders[name_key]}")
            written[name_key] = (run.line, field)
