// Why a step failed or cannot be made, in the words cordctl uses for the same failures.
#pragma once

#include <string>
#include <vector>

#include "steps.h"

namespace cordmsi {

// Why enabling the browser cannot work because it is not installed; empty when its absence is
// no failure (no Gecko browser: nothing to do).
std::string BrowserMissing(const BrowserStep& browser);
// Why the step's export answered failure, one line each.
std::vector<std::string> ExplainFailure(const Step& step);

} // namespace cordmsi
