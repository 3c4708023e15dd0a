#include "run/run_state.hpp"

namespace tarel {

void logMessage(RunResources& run, const char* message) {
    if (run.errorLog.isOpen()) std::fputs(message, run.errorLog.get());
}

void printFlushed(std::FILE* stream, const char* text) {
    std::fputs(text, stream);
    std::fflush(stream);
}

void closeInputs(RunResources& run) {
    run.file1.stream.reset();
    run.file2.stream.reset();
}

bool closeErrorLog(RunResources& run) {
    if (!run.errorLog.isOpen()) return true;
    // A line that failed to go out sets the error flag; fclose reports only what it flushes.
    const bool lost = std::ferror(run.errorLog.get()) != 0;
    if (!run.errorLog.close() || lost) {
        printFlushed(run.streams.err, messageText(Message::ErrorLogUnwritable));
        return false;
    }
    return true;
}

void endRun(RunResources& run) {
    closeErrorLog(run);
    throw RunEnded{1};
}

void failRun(RunResources& run, const char* message) {
    logMessage(run, message);
    closeInputs(run);
    endRun(run);
}

}  // namespace tarel
