#include "reference_search.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "example_tree.h"
#include "temp_tree.h"

namespace twinspot::testing {

namespace {

void Walk(const std::string& root, const std::string& dir, std::vector<std::string>& listing) {
  for (const std::string& name : EnumerationOrder(root + "/" + dir)) {
    struct stat st;
    lstat((root + "/" + dir + name).c_str(), &st);
    if (S_ISDIR(st.st_mode)) Walk(root, dir + name + "/", listing);
    if (S_ISREG(st.st_mode)) listing.push_back(dir + name);
  }
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string DirKey(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string Padded(std::string text) {
  text.resize(std::max<size_t>(text.size(), 79), ' ');
  return text;
}

std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int p = int(digits.size()) - 3; p > 0; p -= 3) digits.insert(size_t(p), ",");
  return digits;
}

const std::string kClear = "\r" + std::string(79, ' ') + "\r";

}  // namespace

std::vector<std::string> WalkListing(const std::string& root) {
  std::vector<std::string> listing;
  Walk(root, "", listing);
  return listing;
}

ReferenceResult ReferenceSearch(const std::string& root, const std::vector<std::string>& listing,
                                const ReferenceOptions& options) {
  ReferenceResult result;
  std::string& out = result.console;
  std::vector<uint64_t> sizes;
  for (const std::string& path : listing) {
    struct stat st;
    stat((root + "/" + path).c_str(), &st);
    sizes.push_back(uint64_t(st.st_size));
  }
  auto listed = [&](const std::string& path) {
    for (const std::string& entry : options.dirsList)
      if (entry == DirKey(path)) return true;
    return false;
  };
  auto choose = [&](const std::string& path, uint64_t size) {
    for (const std::string& chosen : result.deleteList)
      if (chosen == path) return;
    result.deleteList.push_back(path);
    result.deleteBytes += size;
  };
  size_t nextKey = 0;
  uint64_t sameCount = 0, sameBytes = 0;
  out += "Searching... ";
  for (size_t i = 0; i < listing.size(); ++i) {
    for (size_t j = i + 1; j < listing.size(); ++j) {
      if (sizes[i] != sizes[j] || sizes[i] == 0) continue;
      const std::string &a = listing[i], &b = listing[j];
      out += "\rComparing " + Name(a) + " and " + Name(b);
      if (Contents(root + "/" + a) == Contents(root + "/" + b)) {
        ++sameCount;
        out += kClear;
        std::string counter = std::to_string(sameCount);
        counter.insert(0, counter.size() < 4 ? 4 - counter.size() : 0, ' ');
        out += counter + ": " + a + " - " + b + "\r\n";
        result.report += a + " - " + b + "\r\n";
        sameBytes += sizes[i];
        if (listed(a) && !listed(b)) choose(a, sizes[i]);
        if (listed(b) && !listed(a)) choose(b, sizes[i]);
        if (options.askMode) {
          out += "Delete first or second file (press '1' or '2') or other to continue.";
          const char key = nextKey < options.keys.size() ? options.keys[nextKey++] : 0;
          if (key == '1' || key == '2') {
            const std::string& path = key == '1' ? a : b;
            out += kClear + "Selected " + path + "\r\n";
            choose(path, sizes[i]);
          }
        }
      }
      out += "\r" + Padded("Searching... (" + std::to_string(i) + ")");
    }
  }
  out += kClear;
  if (sameCount != 0) {
    out += "\r\n";
    result.report += "\r\n";
  }
  const std::string summary = "Found " + std::to_string(sameCount) + " same files. (" + Grouped(sameBytes) +
                              " B) (" + Grouped(sameBytes >> 10) + " KB)\r\n\r\n";
  out += summary;
  result.report += summary;
  return result;
}

std::string PairPhase(const std::string& out) {
  const size_t start = out.find("Searching... ");
  if (start == std::string::npos) return "";
  const size_t found = out.find("Found ", start);
  const size_t end = found == std::string::npos ? std::string::npos : out.find("\r\n\r\n", found) + 4;
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace twinspot::testing
