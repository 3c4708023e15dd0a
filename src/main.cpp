/*
 * Prepares signals and standard descriptors before runTarel, whose result is the exit status.
 */
#include <cstdio>

#include "run/run_driver.hpp"
#include "run/run_signals.hpp"

int main(int argc, char* argv[]) {
    tarel::installProgramSignals();
    tarel::openClosedStandardDescriptors();
    return tarel::runTarel(argc, argv, tarel::RunStreams{stdout, stderr});
}
