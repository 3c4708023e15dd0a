# shellcheck shell=bash

# A line of the job list: the manifest's line number, then the nine arguments after -rax.
set -u
work=@WORK@
run_line() {
  local entry run line start status
  mapfile -t -s "$(($1 - 1))" -n 1 entry <"$work/jobs.tsv"
  IFS=$'	' read -r -a run <<<"${entry[0]:-}"
  if [ "${#run[@]}" -ne 10 ]; then echo "@PROGRAM@: no task $1 in $work/jobs.tsv" >&2; return 2; fi
  line=${run[0]}
  start=$EPOCHREALTIME
  # In the background, so that a stop signal reaches this script while tarel runs (a
  # foreground child defers the trap until it ends).
  @TAREL@ -rax "${run[@]:1}" >"$work/streams/$line.out" 2>"$work/streams/$line.err" </dev/null &
  child=$!
  # A wait that a trapped signal breaks off leaves tarel running (or unreaped): wait again, so
  # that this script never ends before its tarel has finished removing what it must.
  while :; do
    wait "$child"
    status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  child=
  printf '%s %s %s
' "$status" "$start" "$EPOCHREALTIME" >"$work/status/$line"
  return "$status"
}
# A stop signal stops the running tarel (by SIGTERM: a background command of a shell starts
# with SIGINT ignored) and lets no later line start.
# shellcheck disable=SC1007  # two variables, both set empty
child= stopping=
trap 'stopping=1; [ -z "$child" ] || kill -TERM "$child" 2>/dev/null' INT TERM HUP
if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
  run_line "$((SLURM_ARRAY_TASK_ID + ${TAREL_BATCH_OFFSET:-0}))"
  exit
fi
for index; do
  [ -z "$stopping" ] || exit 143
  run_line "$index"
done
