#include <cstdio>

#include "run/run_driver.hpp"

int main(int argc, char* argv[]) { return tarel::runTarel(argc, argv, tarel::RunStreams{stdout, stderr}); }
