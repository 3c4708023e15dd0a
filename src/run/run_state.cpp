#include "run/run_state.hpp"

namespace tarel {

void logMessage(Run& run, const char* message) {
    if (run.errorLog.isOpen()) std::fputs(message, run.errorLog.get());
}

void closeInputs(Run& run) {
    run.file1.stream.reset();
    run.file2.stream.reset();
}

void endRun(Run& run) {
    run.errorLog.close();
    throw RunEnded{1};
}

void failRun(Run& run, const char* message) {
    logMessage(run, message);
    closeInputs(run);
    endRun(run);
}

}  // namespace tarel
