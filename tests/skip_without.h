// Skips a test that needs what the place it runs in cannot give: root (to run the program
// as another user, or to mount) or a pseudo-terminal (to type keys at it).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace twinspot::testing {

enum class Need { Root, Terminal };

// Empty when the test can have what it needs here; otherwise why it cannot.
inline std::string WhyUnavailable(Need need) {
  // Set by debian/rules: build machines run a package build as a plain user, often
  // without /dev/pts, so the package's test run never counts on either.
  const bool packageBuild = getenv("TWINSPOT_PACKAGE_BUILD") != nullptr;
  if (need == Need::Root) {
    if (packageBuild) return "needs root (to run the program as another user, or to mount), not given in a package build";
    return geteuid() == 0 ? "" : "needs root (to run the program as another user, or to mount)";
  }
  if (packageBuild) return "needs a pseudo-terminal, not given in a package build";
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) return "needs a pseudo-terminal, and none can be opened here";
  close(terminal);
  return "";
}

}  // namespace twinspot::testing

// Ends the running test as skipped, saying why, when it cannot have what it needs here.
#define SKIP_WITHOUT(need)                                                                                   \
  if (const std::string why = ::twinspot::testing::WhyUnavailable(::twinspot::testing::Need::need); !why.empty()) \
  GTEST_SKIP() << why
