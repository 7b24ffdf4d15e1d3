// cordctl --version
#pragma once

#include "cli/cordctl.h"

namespace cordctl {

// Prints cordctl's version and that of cordreg.dll beside it, read from its version resource.
int PrintVersion(Library& library);

} // namespace cordctl
