// What Windows keeps to reach an entry beyond its listed name. A listed name is the ANSI
// text of the file system's UTF-16 name, and characters outside the code page do not
// survive that conversion ("日本1" lists as "??1"), so the UTF-16 name is kept beside it.
#pragma once

#include <string>

namespace twinspot::platform {

// The UTF-16 name; empty where the ANSI name converts back to it exactly, as nearly
// every name does, so that only the rare lossy name costs anything.
struct AccessName {
  std::wstring Wide;
  bool Empty() const { return Wide.empty(); }
};

// A folder's UTF-16 path with its trailing delimiter: entries are reached by name below it.
struct FolderPath {
  std::wstring Wide;
};

}  // namespace twinspot::platform
