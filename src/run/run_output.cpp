/*
 * Gives each step on the output file the message for its failure and decides what stays on disk. A
 * failed creation ends in failRun; later failures end in abandonOutput, which removes the file.
 * salvageOutput can instead end the run with a shortened file left behind.
 */
#include "run/run_output.hpp"

#include <cerrno>

namespace tarel {

void createOutputFile(RunResources& run, const std::string& name) {
    errno = 0;
    if (run.output.create(name)) return;
    if (errno == EEXIST) failRun(run, messageText(Message::OutputExists));
    failRun(run, messageText(Message::CannotCreate));
}

void abandonOutput(RunResources& run, const char* message) {
    logMessage(run, message);
    closeInputs(run);
    run.output.remove();
    logMessage(run, messageText(Message::OutputRemoved));
    endRun(run);
}

void writeOutputHeader(RunResources& run, const OutputPlan& plan) {
    switch (run.output.writeHeader(plan)) {
        case OutputFile::HeaderWrite::Written: return;
        // abandonOutput throws by way of endRun, so this case does not run into the next.
        case OutputFile::HeaderWrite::NoMemory: abandonOutput(run, messageText(Message::NoMemory));
        case OutputFile::HeaderWrite::Failed: break;
    }
    abandonOutput(run, messageText(Message::WriteError));
}

void completeOutputHeader(RunResources& run, const OutputPlan& plan) {
    if (!run.output.completeHeader(plan)) abandonOutput(run, messageText(Message::WriteError));
}

void salvageOutput(RunResources& run, const OutputPlan& plan, std::int32_t lines, const char* message) {
    if (lines == 0) abandonOutput(run, message);
    logMessage(run, message);
    closeInputs(run);
    const bool kept = run.output.keepLines(plan, lines);
    // close runs even if keepLines failed, and keep waits for both, since abandonOutput must
    // remove a file that failed either.
    if (!run.output.close() || !kept) abandonOutput(run, messageText(Message::WriteError));
    run.output.keep();
    printFlushed(run.streams.out, messageText(Message::SavedNotice));
    endRun(run);
}

}  // namespace tarel
