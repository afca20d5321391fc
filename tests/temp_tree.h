// A folder tree made for one test in the temporary folder, removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twinspot::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  // Writes a file, making its folders; returns its full path.
  std::string Write(const std::string& relative, const std::string& data) const;
  void Mkdir(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string root_;
};

// The names of a folder in the order the platform enumerates them.
std::vector<std::string> EnumerationOrder(const std::string& folder, bool withDots = false);

// Deterministic bytes.
std::string Blob(size_t size, uint32_t seed);

}  // namespace twinspot::testing
