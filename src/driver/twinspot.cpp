/*
 * Runs the program on the real system, returning its exit status.
 */
#include "driver/run.h"

int main(int argc, char** argv) {
  return twinspot::RunTwinspot(twinspot::platform::SystemEnv(), argc, argv);
}
