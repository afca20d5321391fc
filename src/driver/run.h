// The whole run of the program, from the banner to the closing line.
#pragma once

namespace twinspot {

// Runs the program on the process's command line; returns the exit status.
int RunTwinspot();

}  // namespace twinspot
