#include "temp_tree.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace twinspot::testing {

namespace fs = std::filesystem;

TempTree::TempTree() {
  char pattern[] = "/tmp/twinspot-test-XXXXXX";
  root_ = mkdtemp(pattern);
  // Tests that run the program as an unprivileged user must be able to reach it.
  chmod(root_.c_str(), 0777);
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Unreadable folders made by a test must not keep the tree from going.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
  fs::remove_all(root_, ignored);
}

std::string TempTree::Write(const std::string& relative, const std::string& data) const {
  const fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  return path.string();
}

void TempTree::Mkdir(const std::string& relative) const { fs::create_directories(Path(relative)); }

bool TempTree::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(Path(relative).c_str(), &st) == 0;
}

std::string TempTree::Read(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> EnumerationOrder(const std::string& folder, bool withDots) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (withDots || (name != "." && name != "..")) names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string Blob(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (size_t k = 0; k < size; ++k) {
    seed = seed * 1664525u + 1013904223u;
    data[k] = char(seed >> 24);
  }
  return data;
}

}  // namespace twinspot::testing
