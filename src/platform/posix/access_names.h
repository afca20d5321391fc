// What POSIX keeps to reach an entry beyond its listed name: nothing. A POSIX name is the
// very bytes the file system holds, and a folder is reached through its descriptor alone,
// so both types are empty and take no room in the records that hold them.
#pragma once

namespace twinspot::platform {

struct AccessName {
  bool Empty() const { return true; }
};
struct FolderPath {};

}  // namespace twinspot::platform
