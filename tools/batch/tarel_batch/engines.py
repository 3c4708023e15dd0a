"""The engines that run the task script: GNU parallel on this machine, with as many jobs as it
may use cores, or a Slurm array job; each waited for, and stopped on a signal."""
import math
import os
import shlex
import shutil
import signal
import subprocess
import sys

from .task import task_log_pattern

# The program each engine needs, and the Debian package that holds it.
ENGINE_PROGRAMS = {"parallel": ("parallel", "parallel"), "slurm": ("sbatch", "slurm-client")}


def cgroup_cpu_limit(cgroup_text, read):
    """CPUs the process's cgroup allows (the smallest quota along its path), None when unlimited.
    read(name) gives a file's text or None."""
    limits = []
    for entry in cgroup_text.splitlines():
        parts = entry.split(":", 2)
        if len(parts) != 3:
            continue
        _, controllers, path = parts
        segments = [segment for segment in path.split("/") if segment]
        prefixes = ["/".join(segments[:depth]) for depth in range(len(segments), -1, -1)]
        if controllers == "":
            for prefix in prefixes:
                text = read(os.path.join("/sys/fs/cgroup", prefix, "cpu.max"))
                fields = (text or "").split()
                if len(fields) == 2 and fields[0] != "max":
                    limits.append(int(fields[0]) / int(fields[1]))
        elif "cpu" in controllers.split(","):
            for prefix in prefixes:
                folder = os.path.join("/sys/fs/cgroup", controllers, prefix)
                quota = read(os.path.join(folder, "cpu.cfs_quota_us"))
                period = read(os.path.join(folder, "cpu.cfs_period_us"))
                if quota and period and int(quota) > 0:
                    limits.append(int(quota) / int(period))
    return min(limits) if limits else None


def usable_cores():
    """CPUs this process may use: its affinity, bounded by its cgroup's quota."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1

    def read(name):
        try:
            with open(name) as f:
                return f.read().strip()
        except (OSError, ValueError):
            return None

    limit = cgroup_cpu_limit(read("/proc/self/cgroup") or "", read)
    if limit is not None:
        cores = min(cores, max(1, math.ceil(limit)))
    return cores


def lines_per_job(tasks, jobs):
    """Lines GNU parallel hands each job: it starts a few hundred jobs a second at most, less
    than the runs of small frames on many cores take; a few lines a job lift that ceiling while
    keeping every worker busy to the end (at least four jobs a worker)."""
    return max(1, min(8, tasks // (4 * jobs)))


def wait_interruptibly(process, on_signal):
    """Waits for process; the first SIGINT, SIGTERM or SIGHUP calls on_signal once and the wait
    goes on, so that the runs it stops can clean up."""
    caught = []

    def handler(number, _frame):
        if not caught:
            caught.append(number)
            on_signal()

    previous = {sig: signal.signal(sig, handler) for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
    try:
        while True:
            try:
                process.wait()
                break
            except InterruptedError:
                continue
    finally:
        for sig, old in previous.items():
            signal.signal(sig, old)
    return caught[0] if caught else None


def run_parallel(work, tasks, jobs, bar):
    # GNU parallel joins its command's words into a shell line: -q quotes each of them, for
    # bash whatever shell started this program, so that no folder name is taken as code.
    command = ["parallel", "--will-cite", "-q", "--jobs", str(jobs), "--halt", "never",
               "--max-args", str(lines_per_job(tasks, jobs)),
               # A stopped tarel cleans up between two lines: a few seconds is plenty.
               "--termseq", "TERM,3000,TERM,1000,KILL,25", "--arg-file", os.path.join(work, "indices")]
    if bar:
        command.append("--bar")
    command += ["bash", os.path.join(work, "job.sh")]
    # Its own session: only this program signals it, once.
    environment = {**os.environ, "PARALLEL_SHELL": shutil.which("bash") or "/bin/bash"}
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sys.stderr, env=environment,
                               start_new_session=True)
    return wait_interruptibly(process, lambda: process.send_signal(signal.SIGINT))


def slurm_max_array():
    try:
        shown = subprocess.run(["scontrol", "show", "config"], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        shown = ""
    for line in shown.splitlines():
        key, _, value = line.partition("=")
        if key.strip() == "MaxArraySize" and value.strip().isdigit():
            return max(1, int(value.strip()) - 1)
    return 1000


def slurm_pieces(tasks, per_array):
    """(offset, count) of each array job, for a cluster whose arrays hold per_array tasks."""
    return [(offset, min(per_array, tasks - offset)) for offset in range(0, tasks, per_array)]


def run_slurm(work, tasks, name, jobs):
    """Submits the job list as array jobs (one after another when it exceeds the cluster's
    largest array), waits until none of them is queued or running, and cancels them all on a
    signal."""
    script = os.path.join(work, "job.sh")
    limit = f"%{jobs}" if jobs else ""
    previous = None
    for offset, count in slurm_pieces(tasks, slurm_max_array()):
        # The folders as arguments too, where no quoting of the script's lines is involved.
        command = ["sbatch", "--parsable", f"--job-name={name}", f"--array=1-{count}{limit}",
                   f"--export=ALL,TAREL_BATCH_OFFSET={offset}", f"--chdir={os.getcwd()}",
                   f"--output={task_log_pattern(work)}"]
        if previous:
            command.append(f"--dependency=afterany:{previous}")
        submitted = subprocess.run(command + [script], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   errors="surrogateescape")
        if submitted.returncode != 0:
            # The pieces submitted before are cancelled; scancel's own complaints (a controller
            # it cannot reach, say) would only repeat sbatch's reason.
            if previous:
                subprocess.run(["scancel", f"--name={name}"], stdin=subprocess.DEVNULL, capture_output=True)
            said = "; ".join(line.strip() for line in submitted.stderr.splitlines() if line.strip())
            raise RuntimeError(f"sbatch failed: {said or f'exit status {submitted.returncode}'}")
        previous = submitted.stdout.strip().split(";")[0]
    # sbatch --wait polls at growing intervals, up to half a minute after the last task: the
    # queue is asked each second instead. squeue in a process of its own, so that a signal
    # is taken at once.
    poll = ["bash", "-c", f"while [ -n \"$(squeue -h --name={shlex.quote(name)} -o %i 2>/dev/null || echo failed)\" ]; "
                          "do sleep 1; done"]
    process = subprocess.Popen(poll, stdin=subprocess.DEVNULL, start_new_session=True)
    caught = wait_interruptibly(process, lambda: subprocess.run(["scancel", f"--name={name}"]))
    return caught
