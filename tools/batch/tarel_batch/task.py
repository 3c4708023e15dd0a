"""The task script both engines run (task.sh beside this file), and the names Slurm is given in
its directives and arguments."""
import os
import re
import shlex
import string

# What a word of an #SBATCH line may hold unquoted.
BARE_DIRECTIVE = frozenset(string.ascii_letters + string.digits + "%+,-./:=@_")


def directive_word(text):
    """text as one word of an #SBATCH line: sbatch splits the line at blanks outside quotes,
    takes an unquoted # as the start of a comment and a backslash as the escape of the next
    character, so anything beyond plain characters goes in double quotes, its backslashes and
    double quotes escaped."""
    if text and all(char in BARE_DIRECTIVE for char in text):
        return text
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def task_log_pattern(work):
    """Slurm's --output, a log per task in the work folder; a % of the folder's own name is
    written %%, so that only %A and %a are expanded."""
    return work.replace("%", "%%") + "/slurm-%A_%a.out"


def slurm_refusal(work, cwd):
    """Why Slurm cannot be given the work folder and the current folder as they are, or None.
    A newline would end an #SBATCH line and make the rest of it a command of the job script; a
    backslash in the name of --output makes Slurm drop every backslash and expand no %."""
    if "\n" in cwd:
        return f"the current folder {cwd!r} holds a newline, which no #SBATCH line can hold"
    if "\n" in work:
        return f"the work folder {work!r} holds a newline, which no #SBATCH line can hold (--work-dir names another)"
    if "\\" in work:
        return (f"the work folder {work!r} holds a backslash, with which Slurm would not name the task logs "
                "(--work-dir names another)")
    return None


def slurm_directives(program, work, cwd, tasks, jobs, sbatch_lines):
    """The #SBATCH lines of the Slurm engine's task script."""
    limit = f"%{jobs}" if jobs else ""
    head = [f"--job-name={program}", f"--array=1-{tasks}{limit}", f"--output={directive_word(task_log_pattern(work))}",
            f"--chdir={directive_word(cwd)}"] + sbatch_lines
    return [f"#SBATCH {line}" for line in head]


def task_script(program, work, tarel, directives):
    """The script of the tasks: Slurm runs it as an array job (with its directives), one line
    of the job list per task (SLURM_ARRAY_TASK_ID, plus TAREL_BATCH_OFFSET when the list is
    submitted in pieces); GNU parallel runs it with the indices of a few lines as arguments.
    For each line it runs tarel and records its exit status and times; it forks nothing else.

    task.sh is the script after its interpreter line and directives, as written but for its lines
    for shellcheck, and with @WORK@, @TAREL@ and @PROGRAM@ for the work folder and the tarel
    (quoted for the shell) and this program's name. Its bytes are the script's: the IFS of a
    line is a tab character and the status record's printf format ends in a newline character."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "task.sh"), encoding="utf-8") as f:
        template = "".join(line for line in f if not line.startswith("# shellcheck "))
    values = {"WORK": shlex.quote(work), "TAREL": shlex.quote(tarel), "PROGRAM": program}
    # One pass, so that a name holding @TAREL@, say, stays as it is.
    body = re.sub("@(WORK|TAREL|PROGRAM)@", lambda match: values[match.group(1)], template)
    return "\n".join(["#!/bin/bash"] + directives) + "\n" + body
