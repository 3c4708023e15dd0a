// How the program meets signals and closed standard streams. SIGINT, SIGTERM and SIGHUP
// only note that the run is to stop; the driver and the line loop look at the note where
// stopping is clean, so an interrupted run ends by its own rules (the output removed, the
// errorLog told, status 1) and never dies half-way. SIGPIPE and SIGXFSZ are ignored: a
// notice to a closed pipe is lost like any failed write, and a file size limit fails a write
// as a full disk does.
#pragma once

namespace tarel {

// For the program's process, from main before the run: the dispositions hold until the
// process exits, so no signal can end it between the run's last word and its exit. A
// stop signal that the process was started with ignored stays ignored (a job started
// under nohup keeps surviving a hangup). A caller of runTarel in its own process keeps its
// own dispositions: the note is then never set, and the run makes no stop of its own.
void installProgramSignals();

// For the program's process, after installProgramSignals and before anything is opened:
// standard input, output and error closed by the caller are opened on /dev/null, so that
// no file the run opens takes their descriptor (and what is meant for them is lost).
void openClosedStandardDescriptors();

// A stop signal has arrived since installProgramSignals.
bool stopRequested();

// The message for a failure that a stop may have caused (an open or a read it interrupted):
// the interruption's message once a stop has arrived, else the message itself.
const char* unlessStopped(const char* message);

}  // namespace tarel
