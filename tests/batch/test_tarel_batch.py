"""tarel-batch as its users run it: on GNU parallel, on a real Slurm cluster, interrupted,
refusing bad input; and its pure functions directly.

Environment: TAREL_BATCH_BUILD, the build folder that holds tarel, tarel-batch,
tools/raxis-frames and tools/raxis-stack; SLURM_CONF, the cluster for the Slurm tests, which skip without it
unless TAREL_BATCH_SLURM=required (then they fail).
"""
import fcntl
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import pytest

BUILD = os.path.abspath(os.environ.get("TAREL_BATCH_BUILD", "build"))
TAREL = os.path.join(BUILD, "tarel")
BATCH = os.path.join(BUILD, "tarel-batch")
FRAMES = os.path.join(BUILD, "tools", "raxis-frames")
STACK = os.path.join(BUILD, "tools", "raxis-stack")
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The build's package, for its pure functions; the tests' messages.
sys.path.insert(0, os.path.join(BUILD, "share", "tarel", "python"))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from messages import message  # noqa: E402
from tarel_batch.engines import cgroup_cpu_limit, slurm_pieces  # noqa: E402
from tarel_batch.errorlog import previous_result, run_outcome  # noqa: E402
from tarel_batch.manifest import BadInput, expand_frames, output_name, parse_manifest  # noqa: E402
from tarel_batch.summary import read_status  # noqa: E402

SUCCESS = message("success")


def said(name, *arguments):
    """A message as the summary gives it: without the blanks around it."""
    return message(name, *arguments).strip()


def batch(*args, cwd, env=None, check_status=None):
    done = subprocess.run([sys.executable, BATCH, *args], cwd=cwd, capture_output=True, text=True,
                          errors="surrogateescape", env=env, stdin=subprocess.DEVNULL, timeout=600)
    if check_status is not None:
        assert done.returncode == check_status, done.stdout + done.stderr
    return done


def summary(stdout):
    """The rows by line number, and the totals."""
    records = [json.loads(line) for line in stdout.splitlines()]
    assert "total" in records[-1]
    return {row["line"]: row for row in records[:-1]}, records[-1]["total"]


def make_pair(folder, stem, shift, *extra):
    """A frame and its background; named .img.gz with --compress gz."""
    suffix = ".img.gz" if "gz" in extra else ".img"
    frame, background = os.path.join(folder, stem + suffix), os.path.join(folder, f"{stem}_bg" + suffix)
    subprocess.run([FRAMES, "--width", "120", "--height", "90", "--shift", f"{shift},1", *extra, frame, background],
                   check=True, capture_output=True)
    return frame, background


# ---- 40 pairs, three of them bad ------------------------------------------------------

PAIRS = 40
SHORT, MISSING, OTHER_PIXEL_SIZE = 7, 19, 31  # indices of the planted failures


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    """Inputs of 40 runs, some compressed; the frame of pair 7 cut short, the background of
    pair 19 missing, the background of pair 31 of another pixel size."""
    folder = str(tmp_path_factory.mktemp("inputs"))
    pairs = []
    for index in range(PAIRS):
        extra = ("--compress", "gz") if index % 10 == 3 else ()
        frame, background = make_pair(folder, f"frame_{index:03d}", index % 5, *extra)
        pairs.append((frame, background))
    with open(pairs[SHORT][0], "r+b") as f:
        f.truncate(os.path.getsize(pairs[SHORT][0]) - 5000)
    os.unlink(pairs[MISSING][1])
    with open(pairs[OTHER_PIXEL_SIZE][1], "r+b") as f:
        f.seek(776)
        f.write(struct.pack(">f", 0.2))
    return pairs


def write_manifest(folder, pairs):
    """The manifest of the pairs with outputs in folder; some names hold blanks and shell
    characters. Line 1 is a comment, so pair i is on line i + 2."""
    lines = ["# frame minus background, tab-separated\n"]
    outputs = []
    for index, (frame, background) in enumerate(pairs):
        sub = "with blank $x 'q'" if index % 4 == 0 else "plain"
        output = os.path.join(folder, sub, f"out_{index:03d}.img")
        offsets = ("auto", "auto") if index % 2 else ("-1", "0")
        lines.append("\t".join((frame, "1", background, "-1", *offsets, "5", output, output + ".log")) + "\n")
        outputs.append(output)
    manifest = os.path.join(folder, "runs.tsv")
    os.makedirs(folder, exist_ok=True)
    with open(manifest, "w") as f:
        f.writelines(lines)
    return manifest, outputs


@pytest.fixture(scope="module")
def reference(dataset, tmp_path_factory):
    """Each run done by tarel directly: its output bytes (None when it left none) and status."""
    folder = str(tmp_path_factory.mktemp("direct"))
    results = []
    for index, (frame, background) in enumerate(dataset):
        output = os.path.join(folder, f"{index}.img")
        offsets = ("auto", "auto") if index % 2 else ("-1", "0")
        status = subprocess.run([TAREL, "-rax", frame, "1", background, "-1", *offsets, "5", output,
                                 output + ".log"], capture_output=True).returncode
        data = open(output, "rb").read() if os.path.exists(output) else None
        results.append((status, data))
    assert [index for index, (status, _) in enumerate(results) if status] == [SHORT, MISSING, OTHER_PIXEL_SIZE]
    assert results[SHORT][1] is not None, "the short frame is salvaged"
    return results


def contents(path):
    return open(path, "rb").read() if os.path.exists(path) else None


def check_first_run(done, outputs, reference):
    assert done.returncode == 1, done.stderr
    rows, total = summary(done.stdout)
    assert sorted(rows) == [index + 2 for index in range(PAIRS)]
    failed = {line - 2 for line, row in rows.items() if row["status"] == "failed"}
    assert failed == {SHORT, MISSING, OTHER_PIXEL_SIZE}
    assert all(rows[index + 2]["status"] == "done" for index in range(PAIRS) if index not in failed)
    assert total == {**total, "lines": 40, "done": 37, "skipped": 0, "failed": 3}
    assert rows[SHORT + 2]["message"].startswith(said("tooShort", 1))
    assert rows[MISSING + 2]["message"].startswith(said("openFailed", 2))
    assert rows[OTHER_PIXEL_SIZE + 2]["message"].startswith(said("pixelSize"))
    for output, (_, expected) in zip(outputs, reference):
        assert contents(output) == expected, output
    return rows


def test_parallel_runs_skips_done_and_moves_partials_aside(dataset, reference, tmp_path):
    manifest, outputs = write_manifest(str(tmp_path / "run"), dataset)
    first = check_first_run(batch("--json", "--jobs", "4", manifest, cwd=tmp_path), outputs, reference)
    assert all(row["seconds"] is not None and row["seconds"] >= 0 for row in first.values())

    # A dry run lists the three to run again, the partial to move, and touches nothing.
    listing = sorted(os.listdir(os.path.dirname(outputs[SHORT])))
    dry = batch("--dry-run", "--json", manifest, cwd=tmp_path, check_status=0)
    rows, total = summary(dry.stdout)
    would_run = {line - 2 for line, row in rows.items() if row["status"] == "would run"}
    assert would_run == {SHORT, MISSING, OTHER_PIXEL_SIZE}
    assert total == {"lines": 40, "run": 3, "skip": 37}
    assert outputs[SHORT] + ".partial" in rows[SHORT + 2]["message"]
    assert sorted(os.listdir(os.path.dirname(outputs[SHORT]))) == listing

    partial = reference[SHORT][1]
    for again, aside in ((1, ".partial"), (2, ".partial.2")):
        done = batch("--json", manifest, cwd=tmp_path, check_status=1)
        rows, total = summary(done.stdout)
        assert (total["skipped"], total["failed"], total["done"]) == (37, 3, 0), again
        assert rows[SHORT + 2]["message"].endswith(f"moved to {outputs[SHORT]}{aside}")
        # Moved aside, never overwritten: each earlier partial is kept under its own name.
        assert contents(outputs[SHORT] + aside) == partial
        assert contents(outputs[SHORT]) == partial
    assert contents(outputs[SHORT] + ".partial") == partial
    for output, (_, expected) in zip(outputs, reference):
        assert contents(output) == expected, output


def test_table_summary_and_the_short_form(tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    for index in range(3):
        make_pair(str(frames), f"scan_{index:02d}", index)
    make_pair(str(frames), "scan_03", 3, "--compress", "gz")
    background = str(frames / "scan_00_bg.img")
    for name in os.listdir(frames):
        if name.endswith("_bg.img") and name != "scan_00_bg.img" or name.endswith("_bg.img.gz"):
            os.unlink(frames / name)
    done = batch("-b", background, "-o", "clean", "--coefficients", "1", "-1", "--offsets", "auto", "auto",
                 "--pad", "3", str(frames / "scan_0[0-3].img*"), cwd=tmp_path, check_status=0)
    lines = done.stdout.splitlines()
    assert lines[0].split() == ["line", "output", "status", "seconds", "message"]
    assert [line.split()[:3] for line in lines[1:-1]] == [
        [str(number + 2), f"clean/scan_{number:02d}.img", "done"] for number in range(4)]
    # Aligned: every row's status starts where the header's does.
    assert len({line.index(" done") for line in lines[1:-1]}) == 1
    assert re.fullmatch(r"total: 4 lines, 4 done, 0 skipped, 0 failed, [0-9.]+ s", lines[-1])
    manifest = (tmp_path / "clean" / "tarel-batch.manifest").read_text().splitlines()
    assert manifest[1].split("\t") == [str(frames / "scan_00.img"), "1", background, "-1", "auto", "auto", "3",
                                       "clean/scan_00.img", "clean/scan_00.img.log"]
    for number in range(4):
        frame = frames / (f"scan_{number:02d}.img" + (".gz" if number == 3 else ""))
        direct = tmp_path / f"direct_{number}.img"
        subprocess.run([TAREL, "-rax", str(frame), "1", background, "-1", "auto", "auto", "3", str(direct),
                        str(direct) + ".log"], check=True, capture_output=True)
        assert contents(tmp_path / "clean" / f"scan_{number:02d}.img") == contents(direct)
        assert (tmp_path / "clean" / f"scan_{number:02d}.img.log").read_text().endswith(SUCCESS)
    # A pattern that takes in the background leaves it out of the frames.
    again = batch("-b", background, "-o", "clean", str(frames / "scan_0*.img*"), cwd=tmp_path, check_status=0)
    assert again.stdout.splitlines()[-1].startswith("total: 4 lines, 0 done, 4 skipped, 0 failed")


# ---- a background stacked from several frames ------------------------------------------

STACKINGS = [
    # (case, how the darks are named, tarel-batch's options, raxis-stack's, the master's name)
    ("pattern, median", ["-b", "darks/dark_*.img"], ["--background-op", "median"], ["--median"],
     "background_median.img"),
    ("repeated, clipped mean", ["-b", "darks/dark_0.img", "-b", "darks/dark_[123].img"],
     ["--background-op", "mean", "--background-clip", "1.5"], ["--mean", "--clip", "1.5"], "background_mean.img"),
]


@pytest.mark.parametrize("engine", ["parallel", "slurm"])
@pytest.mark.parametrize("darks,options,by_hand,master_name", [case[1:] for case in STACKINGS],
                         ids=[case[0] for case in STACKINGS])
def test_a_stacked_background_gives_the_outputs_of_its_master_made_by_hand(
        engine, darks, options, by_hand, master_name, request, tmp_path):
    if engine == "slurm":
        request.getfixturevalue("slurm")
    (tmp_path / "darks").mkdir()
    for index, shift in enumerate((1, 2, 3, 15)):
        # Backgrounds of four beam centres, one far from the others: darks that differ at every
        # pixel, and an outlier for the clipped mean to drop.
        _, dark = make_pair(str(tmp_path), f"scratch_{index}", shift)
        os.rename(dark, tmp_path / "darks" / f"dark_{index}.img")
    frames = [make_pair(str(tmp_path), f"frame_{index}", 0, *extra)[0]
              for index, extra in enumerate(((), ("--compress", "gz"), ()))]
    dark_names = sorted(str(tmp_path / "darks" / name) for name in os.listdir(tmp_path / "darks"))
    subprocess.run([STACK, *by_hand, "-o", str(tmp_path / "master.img"), *dark_names], check=True)
    base = ["--json", "--engine", engine, "--raxis-stack", STACK]
    batch(*base, "-b", "master.img", "-o", "by_hand", *frames, cwd=tmp_path, check_status=0)

    # The frames' pattern takes in the darks too: they are no frames.
    call = [*base, *darks, *options, "-o", "stacked", str(tmp_path / "frame_?.img*"), "darks/*.img"]
    rows, total = summary(batch("--dry-run", *call, cwd=tmp_path, check_status=0).stdout)
    master = os.path.join("stacked", master_name)
    assert total["background"] == {"output": master, "op": options[1], "frames": 4, "status": "would make"}
    assert not os.path.exists(tmp_path / "stacked")
    rows, total = summary(batch(*call, cwd=tmp_path, check_status=0).stdout)
    assert total["background"]["status"] == "made" and total["done"] == 3
    for frame in frames:
        name = output_name(frame)
        assert contents(tmp_path / "stacked" / name) == contents(tmp_path / "by_hand" / name), name
    manifest = (tmp_path / "stacked" / "tarel-batch.manifest").read_text().splitlines()
    assert [line.split("\t")[2] for line in manifest[1:]] == [master] * 3
    made = os.stat(tmp_path / master)

    # Run again, it keeps the master it made; with other darks or another operation, a file
    # of the master's name is not its to keep.
    rows, total = summary(batch(*call, cwd=tmp_path, check_status=0).stdout)
    assert total["background"]["status"] == "kept" and total["skipped"] == 3
    assert (os.stat(tmp_path / master).st_ino, os.stat(tmp_path / master).st_mtime_ns) == \
        (made.st_ino, made.st_mtime_ns)
    before = files_under(tmp_path / "stacked")
    changed = [*base, "-b", "darks/dark_[012].img", *options, "-o", "stacked", *frames]
    refusal = (f"tarel-batch: {master} exists, and is not the master background this batch made of "
               f"these frames with {' '.join(options)}: remove it to have it made again; nothing run\n")
    assert batch(*changed, cwd=tmp_path, check_status=2).stderr == refusal
    assert files_under(tmp_path / "stacked") == before
    # The same bytes written again are another file than the one it made.
    data = contents(tmp_path / master)
    os.unlink(tmp_path / master)
    (tmp_path / master).write_bytes(data)
    assert batch(*call, cwd=tmp_path, check_status=2).stderr == refusal
    # Removed, it is made again, and the runs it served are done.
    os.unlink(tmp_path / master)
    rows, total = summary(batch(*call, cwd=tmp_path, check_status=0).stdout)
    assert total["background"]["status"] == "made" and total["skipped"] == 3
    assert contents(tmp_path / master) is not None


def test_a_printed_slurm_script_finds_its_master_background_made(tmp_path):
    frame, dark = make_pair(str(tmp_path), "f", 0)
    _, other = make_pair(str(tmp_path), "g", 1)
    done = batch("--engine", "slurm", "--print-script", "--raxis-stack", STACK, "-b", dark, "-b", other,
                 "--background-op", "min", "-o", "clean", frame, cwd=tmp_path, check_status=0)
    assert done.stdout.startswith("#!/bin/bash\n#SBATCH ")
    assert os.path.getsize(tmp_path / "clean" / "background_min.img") == os.path.getsize(dark)
    assert (tmp_path / "clean" / "tarel-batch.manifest.work" / "jobs.tsv").read_text().split("\t")[3] == \
        "clean/background_min.img"


def test_a_background_that_cannot_be_stacked_fails_the_batch_before_any_run(tmp_path):
    frame, dark = make_pair(str(tmp_path), "f", 0)
    _, other = make_pair(str(tmp_path), "g", 1, "--compress", "gz")
    with open(other, "r+b") as f:
        f.truncate(os.path.getsize(other) // 2)
    done = batch("--raxis-stack", STACK, "-b", dark, "-b", other, "--background-op", "max", "-o", "clean", frame,
                 cwd=tmp_path, check_status=1)
    assert done.stdout == ""
    assert done.stderr.startswith("tarel-batch: the background clean/background_max.img was not made: raxis-stack: ")
    assert other in done.stderr and done.stderr.endswith("; nothing run\n")
    assert sorted(os.listdir(tmp_path / "clean")) == ["tarel-batch.manifest.work"]


# ---- folders whose names a shell would split, run or expand ----------------------------

HOSTILE_FOLDERS = [
    ("blank", "run 1"),
    ("semicolon", "a;b"),
    ("command substitution", "x$(touch INJ)"),
    ("backquotes", "x`touch INJ`"),
    ("quotes and hash", "q'\"#x"),
    ("percent", "100%A%a"),
    ("newline", "new\nline"),
    ("leading dash", "-lead"),
    ("backslash", "back\\slash"),
    ("not UTF-8", os.fsdecode(b"bytes\xff\xfe")),
]


def hostile_folder(tmp_path, name):
    """A folder of that name holding a pair, a manifest of relative names and a tarel; the
    runs start there, so the work folder, the tarel and the current folder all carry it."""
    root = tmp_path / name
    try:
        (root / "bin").mkdir(parents=True)
    except OSError as error:
        pytest.skip(f"this file system takes no such name: {error.strerror}")
    os.symlink(TAREL, root / "bin" / "tarel")
    os.symlink(STACK, root / "bin" / "raxis-stack")
    make_pair(str(root), "f", 1)
    make_pair(str(root), "g", 2)
    (root / "m.tsv").write_text(fields("f.img", "f_bg.img", "out/f.img") + "\n" +
                                fields("g.img", "g_bg.img", "out/g.img") + "\n")
    return root


def check_hostile_runs(done, root, tmp_path):
    assert done.returncode == 0 and done.stderr == "", done.stdout + done.stderr
    rows, total = summary(done.stdout)
    assert (total["done"], total["failed"]) == (2, 0), rows
    for stem in ("f", "g"):
        assert (root / "out" / f"{stem}.img.log").read_text().endswith(SUCCESS)
    assert not [top for top, _, files in os.walk(tmp_path) if "INJ" in files]


@pytest.mark.parametrize("name", [name for _, name in HOSTILE_FOLDERS], ids=[case for case, _ in HOSTILE_FOLDERS])
def test_folder_names_never_reach_a_shell_line(name, tmp_path):
    root = hostile_folder(tmp_path, name)
    done = batch("--json", "--tarel", str(root / "bin" / "tarel"), "m.tsv", cwd=root)
    check_hostile_runs(done, root, tmp_path)
    # A stacked background's frames reach raxis-stack, found beside that tarel, as they are.
    done = batch("--json", "--tarel", str(root / "bin" / "tarel"), "-b", str(root / "f_bg.img"),
                 "-b", str(root / "g_bg.img"), "--background-op", "mean", "-o", "stacked", "f.img", "g.img", cwd=root)
    rows, total = summary(done.stdout)
    assert (done.returncode, total["done"], total["background"]["status"]) == (0, 2, "made"), done.stderr
    assert not [top for top, _, files in os.walk(tmp_path) if "INJ" in files]


# What Slurm cannot be given as it is: a newline ends a directive, and a backslash in the
# name of --output turns off its %A_%a.
SLURM_REFUSES = {"newline": "the current folder", "backslash": "the work folder"}


@pytest.mark.parametrize("case,name", HOSTILE_FOLDERS, ids=[case for case, _ in HOSTILE_FOLDERS])
def test_slurm_takes_folder_names_as_they_are_or_refuses_them(case, name, request, tmp_path):
    root = hostile_folder(tmp_path, name)
    work = root / "m.tsv.work"
    options = ("--json", "--engine", "slurm", "--tarel", str(root / "bin" / "tarel"))
    if case in SLURM_REFUSES:
        before = sorted(os.listdir(root))
        for extra in ((), ("--print-script",), ("--dry-run",)):
            done = batch(*options, *extra, "m.tsv", cwd=root)
            assert done.returncode == 2, done.stdout + done.stderr
            assert SLURM_REFUSES[case] in done.stderr and done.stdout == ""
            assert sorted(os.listdir(root)) == before
        return
    request.getfixturevalue("slurm")
    check_hostile_runs(batch(*options, "m.tsv", cwd=root), root, tmp_path)
    logs = sorted(name for name in os.listdir(work) if name.startswith("slurm-"))
    assert len(logs) == 2, os.listdir(work)

    # The printed script, submitted from another folder, has its tasks start in this one and
    # log to the work folder.
    for entry in os.listdir(root / "out"):
        os.unlink(root / "out" / entry)
    for entry in logs:
        os.unlink(work / entry)
    script = batch(*options, "--print-script", "m.tsv", cwd=root, check_status=0).stdout
    (tmp_path / "job.sh").write_text(script, errors="surrogateescape")
    job = subprocess.run(["sbatch", "--parsable", str(tmp_path / "job.sh")], cwd=tmp_path, check=True,
                         capture_output=True, text=True).stdout.strip().split(";")[0]
    deadline = time.monotonic() + 300
    while subprocess.run(["squeue", "-h", "-j", job, "-o", "%i"], capture_output=True, text=True).stdout.strip():
        assert time.monotonic() < deadline, "the job did not end"
        time.sleep(0.1)
    rows, total = summary(batch(*options, "--dry-run", "m.tsv", cwd=root, check_status=0).stdout)
    assert total["skip"] == 2, rows
    assert len([name for name in os.listdir(work) if name.startswith("slurm-")]) == 2, os.listdir(work)


def test_two_batches_over_the_same_outputs_each_report_only_their_own_runs(tmp_path):
    """Two manifests that name the same outputs and errorLogs, run at once: for each line one
    batch's tarel makes the output and the other's finds it there (or the line was done when
    that batch planned it). Each batch reports what its own tarel did."""
    pairs = [make_pair(str(tmp_path), f"p{index:02d}", index % 5) for index in range(60)]
    text = "".join(fields(frame, background, f"out/{index}.img") + "\n"
                   for index, (frame, background) in enumerate(pairs))
    for name in ("a.tsv", "b.tsv"):
        (tmp_path / name).write_text(text)
    processes = [subprocess.Popen([sys.executable, BATCH, "--json", "--jobs", "3", name], cwd=tmp_path,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for name in ("a.tsv", "b.tsv")]
    results = [(process.communicate(timeout=600), process.returncode) for process in processes]
    (a_rows, _), (b_rows, _) = (summary(stdout) for (stdout, _), _ in results)
    for line in range(1, 61):
        rows = sorted((a_rows[line], b_rows[line]), key=lambda row: row["status"] != "done")
        assert rows[0]["status"] == "done", rows
        assert rows[1]["status"] == "skipped" or (
            rows[1]["status"] == "failed" and rows[1]["message"] == said("outputExists")), rows
        assert (tmp_path / "out" / f"{line - 1}.img.log").read_text().count(SUCCESS) == 1
    assert [stderr for (_, stderr), _ in results] == ["", ""]


# ---- a real Slurm cluster -------------------------------------------------------------

@pytest.fixture
def slurm():
    if not os.environ.get("SLURM_CONF"):
        if os.environ.get("TAREL_BATCH_SLURM") == "required":
            pytest.fail("no Slurm cluster (SLURM_CONF) though the stage requires one")
        pytest.skip("no Slurm cluster (SLURM_CONF unset)")


def test_slurm_array_job_gives_the_same_outputs_and_summary(slurm, dataset, reference, tmp_path):
    parallel_manifest, _ = write_manifest(str(tmp_path / "parallel"), dataset)
    by_parallel, _ = summary(batch("--json", parallel_manifest, cwd=tmp_path).stdout)
    manifest, outputs = write_manifest(str(tmp_path / "slurm"), dataset)
    rows = check_first_run(batch("--json", "--engine", "slurm", "--jobs", "8", "--mem", "100M", manifest,
                                 cwd=tmp_path), outputs, reference)
    assert {line: (row["status"], row["message"]) for line, row in rows.items()} == \
           {line: (row["status"], row["message"]) for line, row in by_parallel.items()}
    # One log per task, as the cluster writes them.
    assert len([name for name in os.listdir(manifest + ".work") if name.startswith("slurm-")]) == 40
    again, total = summary(batch("--json", "--engine", "slurm", manifest, cwd=tmp_path, check_status=1).stdout)
    assert (total["skipped"], total["failed"]) == (37, 3)


def test_slurm_without_a_controller_says_so_in_one_line(tmp_path):
    if not shutil.which("sbatch"):
        pytest.skip("no sbatch (Debian package slurm-client)")
    frame, background = make_pair(str(tmp_path), "f", 0)
    (tmp_path / "runs.tsv").write_text(fields(frame, background, "out1.img") + "\n")
    (tmp_path / "slurm.conf").write_text("")
    done = batch("--json", "--engine", "slurm", "runs.tsv", cwd=tmp_path,
                 env={**os.environ, "SLURM_CONF": str(tmp_path / "slurm.conf")})
    assert done.returncode == 1
    rows, _ = summary(done.stdout)
    assert rows[1]["message"] == "not run"
    assert done.stderr.startswith("tarel-batch: sbatch failed: ") and done.stderr.count("\n") == 1, done.stderr


def test_print_script_shows_the_array_job_and_submits_nothing(dataset, tmp_path):
    manifest, outputs = write_manifest(str(tmp_path / "run"), dataset[:5])
    done = batch("--engine", "slurm", "--print-script", "--jobs", "3", "--mem", "200M", "--time", "10",
                 "--partition", "short", "--sbatch-option=--account=lab", manifest, cwd=tmp_path, check_status=0)
    script = done.stdout
    for line in ("#SBATCH --array=1-5%3", "#SBATCH --mem=200M", "#SBATCH --time=10", "#SBATCH --partition=short",
                 "#SBATCH --cpus-per-task=1", "#SBATCH --account=lab"):
        assert line in script.splitlines(), line
    assert not any(os.path.exists(output) or os.path.exists(output + ".log") for output in outputs)
    # The same script runs one task where its index is given, as GNU parallel gives it.
    subprocess.run(["bash", "-c", script, "job", "2"], check=True, cwd=tmp_path)
    assert open(outputs[1] + ".log").read().endswith(SUCCESS)
    assert not os.path.exists(outputs[0])


# ---- interrupted ----------------------------------------------------------------------

def write_large_pair(folder):
    """10000 x 10000 frames written sparse (header, then a hole): each run takes a while."""
    small, small_bg = make_pair(folder, "small", 0)
    header = bytearray(open(small, "rb").read(2048))
    for offset, value in ((768, 10000), (772, 10000), (784, 20000), (788, 10000)):
        header[offset:offset + 4] = struct.pack(">i", value)
    names = [os.path.join(folder, "large.img"), os.path.join(folder, "large_bg.img")]
    for name in names:
        with open(name, "wb") as f:
            f.write(header)
            f.truncate(10001 * 20000)
    return names


def tarel_processes_under(folder, program=b"tarel"):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if words and os.path.basename(words[0]) == program and any(folder.encode() in word for word in words):
            found.append(int(pid))
    return found


def test_sigint_stops_running_tarels_and_a_rerun_completes(tmp_path):
    frame, background = write_large_pair(str(tmp_path))
    outputs = [str(tmp_path / "out" / f"{index}.img") for index in range(4)]
    manifest = tmp_path / "runs.tsv"
    manifest.write_text("".join("\t".join((frame, "1", background, "-1", "0", "0", "0", output, output + ".log"))
                                + "\n" for output in outputs))
    process = subprocess.Popen([sys.executable, BATCH, "--json", "--jobs", "2", str(manifest)], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not any(os.path.exists(output) for output in outputs):
        assert time.monotonic() < deadline and process.poll() is None, "no run started"
        time.sleep(0.01)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 130, stderr
    rows, total = summary(stdout)
    assert total["failed"] >= 2 and total["done"] + total["failed"] == 4
    messages = [row["message"] for row in rows.values() if row["status"] == "failed"]
    assert sum(said("interrupted") in text for text in messages) >= 1, messages
    assert not tarel_processes_under(str(tmp_path))
    for output, row in zip(outputs, (rows[line] for line in sorted(rows))):
        # A stopped run removed its output; only a finished one left its.
        assert os.path.exists(output) == (row["status"] == "done"), (output, row)

    rows, total = summary(batch("--json", str(manifest), cwd=tmp_path, check_status=0).stdout)
    assert total["done"] + total["skipped"] == 4 and total["failed"] == 0
    for output in outputs:
        assert open(output + ".log").read().endswith(SUCCESS)
        assert os.path.getsize(output) == 10001 * 20000


def test_sigint_while_the_master_background_is_made_stops_it_and_runs_nothing(tmp_path):
    frame, dark = make_pair(str(tmp_path), "f", 0)
    # A dark that is a pipe no one writes: raxis-stack waits on it until it is stopped.
    pipe = str(tmp_path / "dark pipe")
    os.mkfifo(pipe)
    process = subprocess.Popen([sys.executable, BATCH, "--raxis-stack", STACK, "-b", dark, "-b", pipe,
                                "--background-op", "mean", "-o", "clean", frame], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not tarel_processes_under(str(tmp_path), b"raxis-stack"):
        assert time.monotonic() < deadline and process.poll() is None, "raxis-stack did not start"
        time.sleep(0.01)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)
    assert (process.returncode, stdout) == (130, "")
    assert stderr == "tarel-batch: interrupted while making the background clean/background_mean.img; nothing run\n"
    assert not tarel_processes_under(str(tmp_path), b"raxis-stack")
    assert sorted(os.listdir(tmp_path / "clean")) == ["tarel-batch.manifest.work"]


# ---- refused before anything runs ------------------------------------------------------

def fields(frame, background, output, log=None):
    return "\t".join((frame, "1", background, "-1", "0", "0", "0", output, log or output + ".log"))


REFUSALS = [
    # (name, manifest lines or short-form arguments, extra options, expected text)
    ("too few fields", ["# comment", "{ok1}", "a\t1\tb"], [], "runs.tsv: line 3: 3 fields, expected 9"),
    ("empty field", ["{ok1}", "{f}\t1\t{b}\t\t0\t0\t0\tx.img\tx.log"], [], "line 2: field 4 (C2) is empty"),
    ("output twice", ["{ok1}", "", "{ok2}", fields("{f}", "{b}", "out1.img", "other.log")], [],
     "line 4: field 8 (OUTPUT) out1.img is already field 8 (OUTPUT) of line 1"),
    ("shared errorLog", ["{ok1}", fields("{f}", "{b}", "out3.img", "out1.img.log")], [],
     "line 2: field 9 (ERRORLOG) out1.img.log is already field 9 (ERRORLOG) of line 1"),
    ("output is an input", ["{ok1}", fields("{f}", "{b}", "{b}")], [], "line 2: field 8 (OUTPUT)"),
    ("errorLog is the manifest", ["{ok1}", fields("{f}", "{b}", "out3.img", "runs.tsv")], [],
     "line 2: field 9 (ERRORLOG) runs.tsv is the manifest"),
    ("output in the work folder", ["{ok1}", fields("{f}", "{b}", "runs.tsv.work/status/1")], [],
     "line 2: field 8 (OUTPUT) runs.tsv.work/status/1 is in the work folder"),
    ("errorLog in a work folder given", ["{ok1}", fields("{f}", "{b}", "out3.img", "w/out3.log")], ["--work-dir", "w"],
     "line 2: field 9 (ERRORLOG) w/out3.log is in the work folder"),
    ("output that is another's folder",
     ["{ok1}", fields("{f}", "{b}", "o/1.img"), fields("{f}", "{b}", "o/1.img/x.img")], [],
     "line 2: field 8 (OUTPUT) o/1.img would be the folder of field 8 (OUTPUT) o/1.img/x.img of line 3"),
    ("output that is the work folder's folder", ["{ok1}", fields("{f}", "{b}", "w")], ["--work-dir", "w/sub"],
     "line 2: field 8 (OUTPUT) w would be the folder of the work folder"),
    ("output folder cannot be made", ["{ok1}", fields("{f}", "{b}", "blocker/sub/out.img")], [],
     "line 2: field 8 (OUTPUT): folder blocker/sub cannot be made"),
    ("no runs", ["# nothing", ""], [], "runs.tsv: no runs in it"),
    ("jobs not a number", ["{ok1}"], ["--jobs", "0"], "argument --jobs/-j: not a whole number above 0: 0"),
    ("Slurm option holding a newline", ["{ok1}"], ["--engine", "slurm", "--print-script", "--mem", "1\nG"],
     "--mem '1\\nG': holds a newline"),
    ("parallel missing", ["{ok1}"], ["--no-engines"],
     "needs parallel, which is not installed (Debian package parallel)"),
    ("sbatch missing", ["{ok1}"], ["--no-engines", "--engine", "slurm"],
     "needs sbatch, which is not installed (Debian package slurm-client)"),
    ("pattern matching nothing", None, ["-b", "{b}", "-o", "clean", "nothing_*.img"], "nothing_*.img: matches no file"),
    ("no frame but the background", None, ["-b", "{b}", "-o", "clean", "{b}", "{b}"],
     "no frame to run: every one given is the background"),
    ("output dir cannot be made", None, ["-b", "{b}", "-o", "blocker/clean", "{f}"],
     "--output-dir: folder blocker/clean cannot be made"),
    ("several backgrounds, no operation", None, ["-b", "{b}", "-b", "{f}", "-o", "clean", "x.img"],
     "the background is 2 frames: --background-op (one of mean, median, sum, min, max) says how to make them one"),
    ("an operation for one background", None, ["-b", "{b}", "--background-op", "median", "-o", "clean", "{f}"],
     "--background-op median stacks several background frames, and the background is one ({b})"),
    ("a pattern of one background and an operation", None,
     ["-b", "f_b?.img", "--background-op", "median", "-o", "clean", "{f}"],
     "--background-op median stacks several background frames, and the background is one (f_bg.img)"),
    ("clip without the mean", None,
     ["-b", "{b}", "-b", "{f}", "--background-op", "median", "--background-clip", "2", "-o", "clean", "x.img"],
     "--background-clip goes with --background-op mean, not median"),
    ("clip not above 0", None,
     ["-b", "{b}", "-b", "{f}", "--background-op", "mean", "--background-clip", "nan", "-o", "clean", "x.img"],
     "--background-clip nan: not a number above 0"),
    ("background pattern matching nothing", None,
     ["-b", "{b}", "-b", "dark_*.img", "--background-op", "mean", "-o", "clean", "{f}"],
     "--background dark_*.img: matches no file"),
    ("background frame twice", None, ["-b", "{b}", "-b", "f_*.img", "--background-op", "mean", "-o", "clean", "x.img"],
     "--background: the frame f_bg.img is named twice (also as {b})"),
    ("every frame a background frame", None,
     ["-b", "{b}", "-b", "{f}", "--background-op", "mean", "-o", "clean", "f*.img"],
     "no frame to run: every one given is one of the background frames"),
    ("no raxis-stack", None,
     ["-b", "{b}", "-b", "{f}", "--background-op", "mean", "--raxis-stack", "none/raxis-stack", "-o", "clean", "x.img"],
     "--raxis-stack none/raxis-stack: not an executable program"),
    ("an operation with a manifest", ["{ok1}"], ["--background-op", "median"],
     "--background-op belongs to the short form, with --background"),
]


@pytest.mark.parametrize("name,lines,options,expected", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_bad_input_is_refused_before_anything_runs(name, lines, options, expected, tmp_path):
    frame, background = make_pair(str(tmp_path), "f", 0)
    (tmp_path / "blocker").write_text("a file, not a folder\n")
    names = {"f": frame, "b": background, "ok1": fields(frame, background, "out1.img"),
             "ok2": fields(frame, background, "out2.img")}
    env = None
    if "--no-engines" in options:
        # A PATH with python3 and tarel but neither engine.
        bare = tmp_path / "bare"
        bare.mkdir()
        os.symlink(sys.executable, bare / "python3")
        env = {**os.environ, "PATH": str(bare)}
        options = [option for option in options if option != "--no-engines"] + ["--tarel", TAREL]
    options = [option.format(**names) for option in options]
    expected = expected.format(**names)
    before = sorted(os.listdir(tmp_path))
    if lines is None:
        done = batch(*options, cwd=tmp_path, env=env)
    else:
        (tmp_path / "runs.tsv").write_text("".join(line.format(**names) + "\n" for line in lines))
        before.append("runs.tsv")
        done = batch(*options, "runs.tsv", cwd=tmp_path, env=env)
    assert done.returncode == 2, done.stdout + done.stderr
    assert expected in done.stderr
    assert done.stdout == ""
    # Nothing ran: no errorLog, no output, no work folder.
    assert sorted(os.listdir(tmp_path)) == sorted(before), name


def files_under(folder):
    """Every file below folder with its bytes."""
    return {os.path.join(top, name): open(os.path.join(top, name), "rb").read()
            for top, _, names in os.walk(folder) for name in names}


def test_a_batch_that_finds_another_running_changes_no_file(tmp_path):
    frame, background = make_pair(str(tmp_path), "f", 0)
    other, _ = make_pair(str(tmp_path), "g", 1)
    batch("-b", background, "-o", "clean", frame, cwd=tmp_path, check_status=0)
    before = files_under(tmp_path / "clean")
    with open(tmp_path / "clean" / "tarel-batch.manifest.work" / "lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = batch("-b", background, "-o", "clean", other, cwd=tmp_path)
    assert done.returncode == 2, done.stdout + done.stderr
    assert "another tarel-batch is running with this work folder; nothing run" in done.stderr
    assert files_under(tmp_path / "clean") == before


def test_help_and_version(tmp_path):
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        version = re.search(r"project\(tarel VERSION ([0-9.]+)", f.read()).group(1)
    done = batch("--version", cwd=tmp_path, check_status=0)
    assert done.stdout == f"tarel-batch {version}\n"
    done = batch("--help", cwd=tmp_path, check_status=0)
    assert done.stdout.startswith("usage: tarel-batch [OPTIONS] MANIFEST")
    for option in ("--engine", "--jobs", "--print-script", "--dry-run", "--json", "--background"):
        assert option in done.stdout


# ---- pure functions -------------------------------------------------------------------

RUN = message("runLine", "a.img", "b.img")
EXISTS = message("outputExists")


@pytest.mark.parametrize("text", [
    "\ufeffa.img\t1\tb.img\t-1\t0\t0\t0\to.img\to.log\n",
    "\ufeff# a comment first\r\na.img\t1\tb.img\t-1\t0\t0\t0\to.img\to.log\r\n",
], ids=["before a run", "before a comment"])
def test_a_byte_order_mark_is_no_part_of_the_manifest(text):
    runs = parse_manifest(text, "m.tsv")
    assert [run.fields for run in runs] == [("a.img", "1", "b.img", "-1", "0", "0", "0", "o.img", "o.log")]


@pytest.mark.parametrize("log,expected", [
    ("", "none"),
    (RUN + SUCCESS, "done"),
    # A salvage keeps its output; a run killed outright leaves its run line alone.
    (RUN + SUCCESS + RUN + message("tooShort", 1), "partial"),
    (RUN, "partial"),
    # A failure that removed its output says nothing of a file of that name now.
    (RUN + SUCCESS + RUN + message("interrupted") + message("removed"), "none"),
    # A run that found the output there did not make it: the one before did.
    (RUN + SUCCESS + RUN + EXISTS, "done"),
    (RUN + message("writeError") + RUN + EXISTS, "partial"),
])
def test_previous_result(log, expected):
    assert previous_result(log) == expected


OUTCOMES = [
    # (case, exit status, what the errorLog gained, standard output, standard error, outcome)
    ("success", 0, RUN + SUCCESS, "", "", ("done", "")),
    ("errorLog filled up after the success line", 1, RUN + SUCCESS, "", message("errorLogUnwritable"),
     ("failed", said("errorLogUnwritable"))),
    ("salvage", 1, RUN + message("writeError"), message("savedNotice"), "",
     ("failed", said("writeError") + "; " + said("savedNotice"))),
    ("no errorLog", 1, "", "", message("errorLogRefused"), ("failed", said("errorLogRefused"))),
    ("not run", None, "", "", "", ("failed", "not run")),
    # Another batch's run of the same output reported after this one, before it, or among its lines.
    ("success, then another's", 0, RUN + SUCCESS + RUN + EXISTS, "", "", ("done", "")),
    ("another's success, then a failure", 1, RUN + SUCCESS + RUN + EXISTS, "", "", ("failed", said("outputExists"))),
    ("a failure, then another's success", 1, RUN + message("openFailed", 2) + RUN + SUCCESS, "", "",
     ("failed", said("openFailed", 2))),
    ("success among another's lines", 0, RUN + RUN + EXISTS + SUCCESS, "", "", ("done", "")),
    ("failure among another's lines", 1, RUN + RUN + EXISTS + SUCCESS, "", "", ("failed", said("outputExists"))),
]


@pytest.mark.parametrize("status,log,stdout,stderr,expected", [case[1:] for case in OUTCOMES],
                         ids=[case[0] for case in OUTCOMES])
def test_outcome_of_a_run(status, log, stdout, stderr, expected):
    assert run_outcome(status, log, stdout, stderr) == expected


def test_status_records():
    assert read_status("1 1700000000,250000 1700000002,750000\n") == (1, 2.5)
    assert read_status("") == (None, None)


def test_frames_named_or_by_pattern(tmp_path, monkeypatch):
    # A name that exists is that file, even one that reads as a pattern; else a pattern is
    # expanded in name order without hidden files, and one matching nothing is refused.
    monkeypatch.chdir(tmp_path)
    for name in ("f[1].img", "f1.img", "f2.img", ".f3.img"):
        (tmp_path / name).write_bytes(b"")
    assert expand_frames(["f[1].img", "f?.img", "none.img"]) == ["f[1].img", "f1.img", "f2.img", "none.img"]
    with pytest.raises(BadInput, match=r"^--background g\*\.img: matches no file$"):
        expand_frames(["g*.img"], "--background ")


def test_names_cores_and_array_pieces():
    assert [output_name(name) for name in ("a/f_001.img.gz", "f.img.zst", "f.img", ".gz", "f.tar.bz2")] == \
        ["f_001.img", "f.img", "f.img", ".gz", "f.tar"]
    files = {"/sys/fs/cgroup/job/cpu.max": "250000 100000", "/sys/fs/cgroup/cpu.max": "max 100000",
             "/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us": "300000",
             "/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us": "100000"}
    assert cgroup_cpu_limit("0::/job/task\n", files.get) == 2.5
    assert cgroup_cpu_limit("0::/\n", files.get) is None
    assert cgroup_cpu_limit("4:cpu,cpuacct:/box\n1:memory:/box\n", files.get) == 3.0
    assert slurm_pieces(2500, 1000) == [(0, 1000), (1000, 1000), (2000, 500)]
    assert slurm_pieces(3, 1000) == [(0, 3)]
