"""tarel-batch: run tarel over a whole dataset, on GNU parallel or on a Slurm cluster.

Reads a manifest (one run per line, the nine values after -rax separated by tabs) or makes
one from a background and a list of frames (the background first made by raxis-stack where it
is the master of several frames), skips the runs already done, moves the partial output of a
failed run aside, runs the rest with GNU parallel or as a Slurm array job, and prints one
summary. It never looks inside an image: every run is a call of tarel, judged by its exit
status and its errorLog, and a master background a call of raxis-stack.

The parts: manifest (the runs and the names they may take), errorlog (what tarel's errorLog
says), plan (skip, run or move aside), task (the task script, task.sh, and the names Slurm is
given), engines (GNU parallel, Slurm, the cores), background (the master of several background
frames), summary, and cli (the options and a batch from start to end). _facts (tarel's
messages and compressions) and _version are written by the build. Standard library only: it
needs neither tarel's Python package nor numpy.
"""
from .cli import main

__all__ = ["main"]
