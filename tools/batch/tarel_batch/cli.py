"""The program: its options, and a batch from the runs to the summary."""
import argparse
import fcntl
import os
import shutil
import signal
import sys
import time

from ._version import VERSION
from .background import (OPERATIONS, RECORD_NAME, check_stack_options, expand_backgrounds, make_master,
                         master_name, master_state, read_record)
from .engines import ENGINE_PROGRAMS, run_parallel, run_slurm, usable_cores
from .errorlog import read_tail, run_outcome, size_of
from .manifest import FIELDS, BadInput, check_runs, expand_frames, manifest_text, parse_manifest, short_form_runs
from .plan import move_aside, plan, read_text
from .summary import print_summary, read_status
from .task import directive_word, slurm_directives, slurm_refusal, task_script

PROGRAM = "tarel-batch"
MANIFEST_NAME = "tarel-batch.manifest"


def parser():
    p = argparse.ArgumentParser(
        prog=PROGRAM, allow_abbrev=False,
        usage=f"{PROGRAM} [OPTIONS] MANIFEST\n       {PROGRAM} [OPTIONS] --background FILE --output-dir DIR "
              "[--coefficients C1 C2] [--offsets DX DZ] [--pad PAD] FRAME...\n"
              f"       {PROGRAM} [OPTIONS] --background FILE|PATTERN... --background-op OP [--background-clip K] "
              "--output-dir DIR [...] FRAME...",
        description="Runs tarel over a whole dataset with GNU parallel or as a Slurm array job: skips runs "
                    "already done, moves a failed run's partial output aside, and prints one summary.",
        epilog="A master dark, the median of several, made once and taken off every frame: "
               f"{PROGRAM} -b 'darks/dark_*.img' --background-op median -o clean 'data/frame_*.img.gz'. "
               "Exit status: 0 when every line is done or skipped, 1 when any failed or a master background "
               "was not made, 2 for a bad manifest or options (nothing run), 130 after SIGINT (143 SIGTERM, "
               "129 SIGHUP). See man tarel-batch.")
    p.add_argument("inputs", nargs="*", metavar="MANIFEST | FRAME",
                   help="the manifest (9 tab-separated fields a line: FILE1 C1 FILE2 C2 DX DZ PAD OUTPUT ERRORLOG), "
                        "or with --background the frames, files or quoted patterns")
    short = p.add_argument_group("short form (one background off many frames)")
    short.add_argument("--background", "-b", metavar="FILE", action="append",
                       help="the background (or dark) frame, FILE2 of every run; repeated, or a quoted pattern "
                            "where no file has that name, the frames of which --background-op makes the master")
    short.add_argument("--background-op", choices=OPERATIONS, metavar="OP",
                       help="the master background of several frames: their mean, median, sum, min or max, "
                            "made once by raxis-stack into DIR/background_OP.img")
    short.add_argument("--background-clip", metavar="K",
                       help="with --background-op mean: the mean of the values within K standard deviations")
    short.add_argument("--output-dir", "-o", metavar="DIR",
                       help="folder of the outputs, their errorLogs and the manifest")
    short.add_argument("--coefficients", nargs=2, metavar=("C1", "C2"), default=("1", "-1"),
                       help="coefficients of the frame and the background (default 1 -1)")
    short.add_argument("--offsets", nargs=2, metavar=("DX", "DZ"), default=("auto", "auto"),
                       help="offsets, numbers or auto auto (default)")
    short.add_argument("--pad", default="0", help="pad added to every pixel (default 0)")
    engine = p.add_argument_group("engines")
    engine.add_argument("--engine", choices=("parallel", "slurm"), default="parallel",
                        help="GNU parallel on this machine (default) or a Slurm array job")
    engine.add_argument("--jobs", "-j", type=positive, metavar="N",
                        help="runs at once: GNU parallel's jobs (default: the cores this process may use), "
                             "Slurm's array limit %%N (default: none)")
    engine.add_argument("--print-script", action="store_true",
                        help="prepare as for a submission, print the Slurm job script, submit nothing")
    engine.add_argument("--partition", help="Slurm partition")
    engine.add_argument("--time", help="Slurm time limit per task")
    engine.add_argument("--mem", help="Slurm memory per task (e.g. 200M)")
    engine.add_argument("--cpus-per-task", type=positive, default=1, help="Slurm CPUs per task (default 1)")
    engine.add_argument("--sbatch-option", action="append", default=[], metavar="OPTION",
                        help="another #SBATCH line, e.g. --sbatch-option=--account=lab (repeatable)")
    p.add_argument("--work-dir", metavar="DIR", help="folder of the job list, the script and the task records "
                   "(default MANIFEST.work beside the manifest; on a cluster, a shared folder)")
    p.add_argument("--tarel", metavar="PROGRAM", help="the tarel to run (default: the one beside this program, "
                   "else tarel on PATH)")
    p.add_argument("--raxis-stack", metavar="PROGRAM", help="the raxis-stack that makes a master background "
                   "(default: the one beside this program, else beside the tarel run, else on PATH)")
    p.add_argument("--dry-run", "-n", action="store_true", help="list what would run and what would be skipped")
    p.add_argument("--json", action="store_true", help="the summary as JSON Lines")
    p.add_argument("--version", action="version", version=f"{PROGRAM} {VERSION}")
    return p


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a whole number above 0: {text}")
    return value


def find_program(name, given, folders=()):
    """The program --NAME names, else NAME in the first of this program's folder and folders
    that holds it, else on PATH."""
    if given:
        found = shutil.which(given) if os.sep not in given else (given if os.access(given, os.X_OK) else None)
        if not found:
            raise BadInput(f"--{name} {given}: not an executable program")
        return os.path.abspath(found)
    places = [os.path.dirname(os.path.realpath(sys.argv[0]))] + list(folders)
    for folder in places:
        beside = os.path.join(folder, name)
        if os.access(beside, os.X_OK) and not os.path.isdir(beside):
            return beside
    found = shutil.which(name)
    if not found:
        where = "beside tarel-batch" if len(places) == 1 else "beside tarel-batch, beside tarel"
        raise BadInput(f"{name} is neither {where} nor on PATH (--{name} names it)")
    return os.path.abspath(found)


def runs_from_options(options):
    """The runs, the manifest they come from, for the short form the text to write to it (None
    for a manifest given), and a stacked background's (op, clip, master, frames) or None."""
    if options.background is None:
        for option, value in (("--output-dir", options.output_dir), ("--background-op", options.background_op),
                              ("--background-clip", options.background_clip)):
            if value is not None:
                raise BadInput(f"{option} belongs to the short form, with --background")
        if len(options.inputs) != 1:
            raise BadInput("give one manifest, or --background, --output-dir and the frames")
        manifest = options.inputs[0]
        try:
            with open(manifest, "rb") as f:
                text = f.read().decode("utf-8", "surrogateescape")
        except OSError as error:
            raise BadInput(f"{manifest}: cannot be read: {error.strerror}")
        return parse_manifest(text, manifest), manifest, None, None
    if options.output_dir is None:
        raise BadInput("--background needs --output-dir")
    if not options.inputs:
        raise BadInput("--background needs the frames")
    (c1, c2), (dx, dz) = options.coefficients, options.offsets
    # One background frame is every run's FILE2 as given; several are stacked into the master, which is.
    backgrounds = expand_backgrounds(options.background)
    check_stack_options(backgrounds, options.background_op, options.background_clip)
    stack = None
    background = backgrounds[0]
    if len(backgrounds) > 1:
        background = master_name(options.output_dir, options.background_op)
        stack = (options.background_op, options.background_clip, background, backgrounds)
    for name, value in (("--coefficients", c1), ("--coefficients", c2), ("--offsets", dx), ("--offsets", dz),
                        ("--pad", options.pad), ("--background", background), ("--output-dir", options.output_dir)):
        if not value or "\t" in value or "\n" in value:
            raise BadInput(f"{name} {value!r}: empty, or holds a tab or a newline")
    # A pattern over a dataset's folder often takes in the background too; never as a frame.
    left_out = {os.path.realpath(name) for name in backgrounds + [background]}
    frames = [frame for frame in expand_frames(options.inputs) if os.path.realpath(frame) not in left_out]
    if not frames:
        given = f"the background {background}" if stack is None else "one of the background frames"
        raise BadInput(f"no frame to run: every one given is {given}")
    for frame in frames:
        if "\t" in frame or "\n" in frame or not frame:
            raise BadInput(f"frame {frame!r}: empty, or holds a tab or a newline")
    runs = short_form_runs(background, frames, options.output_dir, c1, c2, dx, dz, options.pad)
    manifest = os.path.join(options.output_dir, MANIFEST_NAME)
    # Numbered as the lines of the manifest, after its comment line, so the summary names those.
    for run in runs:
        run.line += 1
    text = "# tarel-batch short form: FILE1 C1 FILE2 C2 DX DZ PAD OUTPUT ERRORLOG, tab-separated\n"
    return runs, manifest, text + manifest_text(runs), stack


def master_background(stack, record_file):
    """"make" or "keep" for the master of a stacked background; a file of its name that this
    batch did not make of these frames is refused."""
    op, clip, master, frames = stack
    state = master_state(read_record(record_file), op, clip, master, frames)
    if state is None:
        raise BadInput(f"{master} exists, and is not the master background this batch made of these frames "
                       f"with --background-op {op}{f' --background-clip {clip}' if clip else ''}: remove it to "
                       "have it made again")
    return state


def make_folder(folder, what):
    try:
        os.makedirs(folder or ".", exist_ok=True)
    except OSError as error:
        raise BadInput(f"{what}: folder {folder} cannot be made: {error.strerror}")
    if not os.path.isdir(folder or "."):
        raise BadInput(f"{what}: {folder} is not a folder")


def sbatch_lines(options):
    lines = [f"--cpus-per-task={options.cpus_per_task}"]
    for option in ("partition", "time", "mem"):
        value = getattr(options, option)
        if value:
            if "\n" in value:
                raise BadInput(f"--{option} {value!r}: holds a newline")
            lines.append(f"--{option}={directive_word(value)}")
    for extra in options.sbatch_option:
        if "\n" in extra or not extra.startswith("-"):
            raise BadInput(f"--sbatch-option {extra!r}: an sbatch option, such as --account=lab")
        lines.append(extra)
    return lines


def main(argv=None):
    """Runs the program on argv (by default its own arguments) and returns its exit status."""
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="surrogateescape")
    try:
        options = parser().parse_args(sys.argv[1:] if argv is None else argv)
    except SystemExit as leaving:
        return 2 if leaving.code not in (0, None) else 0
    try:
        return batch(options)
    except BadInput as error:
        print(f"{PROGRAM}: {error}; nothing run", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        # Before any run started: nothing to stop.
        print(f"{PROGRAM}: interrupted before the runs started", file=sys.stderr)
        return 128 + signal.SIGINT


def batch(options):
    runs, manifest, manifest_to_write, stack = runs_from_options(options)
    tarel = find_program("tarel", options.tarel)
    raxis_stack = find_program("raxis-stack", options.raxis_stack, [os.path.dirname(tarel)]) if stack else None
    extra_lines = sbatch_lines(options)
    submitting = not options.dry_run and not options.print_script
    if submitting:
        program, package = ENGINE_PROGRAMS[options.engine]
        if shutil.which(program) is None:
            raise BadInput(f"the {options.engine} engine needs {program}, which is not installed "
                           f"(Debian package {package})")
    if options.print_script and options.engine != "slurm":
        raise BadInput("--print-script shows the Slurm job script: give --engine slurm")
    work = os.path.abspath(options.work_dir or manifest + ".work")
    check_runs(runs, manifest if manifest_to_write is None else f"frames (manifest {manifest})", manifest, work)
    if options.engine == "slurm":
        refusal = slurm_refusal(work, os.getcwd())
        if refusal:
            raise BadInput(refusal)
    background = None
    if stack:
        record_file = os.path.join(work, RECORD_NAME)
        state = master_background(stack, record_file)
        background = {"output": stack[2], "op": stack[0], "frames": len(stack[3]),
                      "status": "would make" if state == "make" else "kept"}
    planned = plan(runs)
    if options.dry_run:
        rows = [{"line": run.line, "output": run.output,
                 "status": {"skip": "would skip", "run": "would run", "aside": "would run"}[action],
                 "seconds": None,
                 "message": f"would move the partial output aside to {aside}" if aside else ""}
                for run, action, aside in planned]
        print_summary(rows, options.json, None, background)
        return 0

    # Folders first, so that one that cannot be made is refused before the work folder is made;
    # every file after the lock, so that a batch that finds another running changes none.
    if manifest_to_write is not None:
        make_folder(options.output_dir, "--output-dir")
    for run, action, _ in planned:
        if action != "skip":
            for field, name in ((8, run.output), (9, run.errorlog)):
                make_folder(os.path.dirname(name), f"{manifest}: line {run.line}: field {field} ({FIELDS[field - 1]})")
    make_folder(work, "--work-dir")
    lock = open(os.path.join(work, "lock"), "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        raise BadInput(f"{work}: another tarel-batch is running with this work folder")
    if stack:
        # Made on this side, before any run is started or submitted, so that every task finds it.
        if master_background(stack, record_file) == "make":
            try:
                caught = make_master(raxis_stack, *stack, record_file)
            except RuntimeError as error:
                print(f"{PROGRAM}: {error}; nothing run", file=sys.stderr)
                return 1
            if caught is not None:
                print(f"{PROGRAM}: interrupted while making the background {stack[2]}; nothing run", file=sys.stderr)
                return 128 + caught
            background["status"] = "made"
        else:
            background["status"] = "kept"
    if manifest_to_write is not None:
        with open(manifest, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(manifest_to_write)
    for folder in ("status", "streams"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
        os.makedirs(os.path.join(work, folder))

    # Planned again under the lock: another tarel-batch may have finished runs meanwhile.
    planned = plan(runs)
    moved = {}
    for run, action, aside in planned:
        if action == "aside":
            try:
                move_aside(run.output, aside)
            except OSError as error:
                raise BadInput(f"{manifest}: line {run.line}: the partial output {run.output} cannot be moved "
                               f"aside to {aside}: {error.strerror or error}")
            moved[run.line] = aside
    to_run = [run for run, action, _ in planned if action != "skip"]
    log_sizes = {run.line: size_of(run.errorlog) for run in to_run}
    with open(os.path.join(work, "jobs.tsv"), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("".join(f"{run.line}\t" + "\t".join(run.fields) + "\n" for run in to_run))
    with open(os.path.join(work, "indices"), "w") as f:
        f.write("".join(f"{index}\n" for index in range(1, len(to_run) + 1)))
    directives = []
    if options.engine == "slurm":
        directives = slurm_directives(PROGRAM, work, os.getcwd(), max(1, len(to_run)), options.jobs, extra_lines)
    script = task_script(PROGRAM, work, tarel, directives)
    with open(os.path.join(work, "job.sh"), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(script)
    if options.print_script:
        if not to_run:
            print(f"{PROGRAM}: every line is done: no job to submit", file=sys.stderr)
            return 0
        sys.stdout.write(script)
        return 0

    started = time.monotonic()
    caught = None
    if to_run:
        try:
            if options.engine == "parallel":
                caught = run_parallel(work, len(to_run), options.jobs or usable_cores(), sys.stderr.isatty())
            else:
                caught = run_slurm(work, len(to_run), f"{PROGRAM}-{os.getpid()}-{int(time.time())}", options.jobs)
        except RuntimeError as error:
            print(f"{PROGRAM}: {error}", file=sys.stderr)
    elapsed = time.monotonic() - started

    outcomes = {}
    for run in to_run:
        status, seconds = read_status(read_text(os.path.join(work, "status", str(run.line))))
        streams = os.path.join(work, "streams", str(run.line))
        state, message = run_outcome(status, read_tail(run.errorlog, log_sizes[run.line]),
                                     read_text(streams + ".out"), read_text(streams + ".err"))
        if run.line in moved:
            note = f"partial output of an earlier run moved to {moved[run.line]}"
            message = f"{message}; {note}" if message else note
        outcomes[run.line] = (state, message, seconds)
    rows = []
    for run, action, _ in planned:
        state, message, seconds = outcomes.get(run.line, ("skipped", "", None))
        rows.append({"line": run.line, "output": run.output, "status": state, "seconds": seconds and round(seconds, 3),
                     "message": message})
    print_summary(rows, options.json, elapsed, background)
    if caught is not None:
        return 128 + caught
    return 1 if any(row["status"] == "failed" for row in rows) else 0
