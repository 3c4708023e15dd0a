#include "run/run_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "run/messages.hpp"

namespace tarel {

namespace {

volatile std::sig_atomic_t stopNoted = 0;

extern "C" void noteStop(int) { stopNoted = 1; }

void ignore(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

}  // namespace

void installProgramSignals() {
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = noteStop;
        sigemptyset(&action.sa_mask);
        // Not restarted: a read or an open that waits (a stalled pipe, a FIFO without a
        // writer) ends when a stop comes, so that the run can stop. Every failure is then
        // told apart from the stop by the note: stopRequested() first.
        action.sa_flags = 0;
        sigaction(number, &action, nullptr);
    }
}

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open takes the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
}

bool stopRequested() { return stopNoted != 0; }

const char* unlessStopped(const char* message) { return stopRequested() ? messageText(Message::Interrupted) : message; }

}  // namespace tarel
