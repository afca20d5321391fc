// The whole run of the program, from the banner to the closing line.
#pragma once

#include "platform/platform.h"

namespace twinspot {

// Makes the process ready and runs the program on its command line, on env's machine
// (every file, the clock, the terminal); returns the exit status. Exhausted memory, on
// any thread, ends it with its failure text.
int RunTwinspot(platform::Env& env, int argc, char** argv);

}  // namespace twinspot
