// Puts a command line in place for the parameter reader, as main() does.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace twinspot::testing {

class CommandLineInPlace {
 public:
  explicit CommandLineInPlace(std::vector<std::string> params) : storage_(std::move(params)) {
    storage_.insert(storage_.begin(), "twinspot");
    for (std::string& text : storage_) argv_.push_back(text.data());
    argv_.push_back(nullptr);
    platform::StartProcess(int(storage_.size()), argv_.data());
  }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

}  // namespace twinspot::testing
