// The frame of a fuzz worker program (`make fuzz` starts several in parallel):
//   PROGRAM --seed FIRST --count N [--limit-ms L]
// runs cases FIRST, FIRST+1, ... FIRST+N-1; a case's seed alone decides what it does, so
// `--seed S --count 1` reruns case S. Each case runs under a watchdog: past its time limit the
// worker prints the seed and ends with exit code 4; a crash (a stack overflow among them) prints
// it and ends with 3. Failures are printed with the command that reruns them; the last line is
// the tally, and tests/tools/fuzz.sh counts a worker that ends without one as crashed.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace testsupport {

enum FuzzExit { kFuzzPassed = 0, kFuzzFailed = 1, kFuzzUsage = 2, kFuzzCrashed = 3, kFuzzHung = 4 };

// runCase answers "" when the case passed, else what went wrong. unit names a case in the tally
// ("scripts", "states"). Returns the exit code.
int RunFuzzWorker(int argc, char** argv, const char* unit,
                  const std::function<std::string(unsigned seed)>& runCase);

} // namespace testsupport
