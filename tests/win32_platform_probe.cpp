// What the Windows build's platform layer tells of the process it runs in, printed for
// the wine suite: the processors it may run on, whether the folder named first lies on a
// disk that seeks, and the program's own path.
#include <cstdio>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  namespace platform = twinspot::platform;
  platform::StartProcess(argc, argv);
  const std::string folder(platform::ParamStr(1));
  std::printf("processors %u\nrotational %d\nprogram %s\n", platform::SystemEnv().ProcessorCount(),
              int(platform::SystemEnv().IsOnRotationalDisk(folder)), std::string(platform::ParamStr(0)).c_str());
  return 0;
}
