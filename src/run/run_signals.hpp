// How the program meets signals. SIGINT, SIGTERM and SIGHUP only note that the run is to
// stop; the driver and the line loop look at the note where stopping is clean, so an
// interrupted run ends by its own rules (the output removed, the errorLog told, status 1)
// and never dies half-way. SIGPIPE and SIGXFSZ are ignored: a notice to a closed pipe is
// lost like any failed write, and a file size limit fails a write as a full disk does.
#pragma once

namespace tarel {

// For the program's process, from main before the run: the dispositions hold until the
// process exits, so no signal can end it between the run's last word and its exit. A
// stop signal that the process was started with ignored stays ignored (a job started
// under nohup keeps surviving a hangup). A caller of runTarel in its own process keeps its
// own dispositions: the note is then never set, and the run goes on as before.
void installProgramSignals();

// A stop signal has arrived since installProgramSignals.
bool stopRequested();

}  // namespace tarel
