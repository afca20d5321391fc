#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  twinspot::platform::StartProcess(argc, argv);
  return twinspot::RunTwinspot();
}
