// The whole run of the program, from the banner to the closing line.
#pragma once

namespace twinspot {

// Makes the process ready and runs the program on its command line; returns the exit
// status. Exhausted memory, on any thread, ends it with its failure text.
int RunTwinspot(int argc, char** argv);

}  // namespace twinspot
