#include "scan/scan_progress.h"

#include "support/text.h"

namespace twinspot {

void AppendScanProgressLine(std::string& out, std::string_view dir, std::string_view name, size_t count) {
  out.push_back('\r');
  const size_t start = out.size();
  out.append("Searching: (");
  AppendDecimal(out, count);
  const size_t pathLength = dir.size() + name.size();
  if (out.size() - start + 2 + pathLength <= kLineWidth) {
    out.append(") ");
    out.append(dir);
    out.append(name);
    out.append(kLineWidth - (out.size() - start), ' ');
    return;
  }
  out.append(") ...");
  size_t tail = kLineWidth - (out.size() - start);  // the last characters of dir + name
  if (tail > name.size()) out.append(dir.substr(dir.size() - (tail - name.size())));
  else name.remove_prefix(name.size() - tail);
  out.append(name);
}

void ShowScanProgress(TextWriter& out, const std::string& dir, const TSearchRec& entry, size_t count) {
  std::string& buffer = out.Buffer();
  const size_t afterReturn = buffer.size() + 1;
  AppendScanProgressLine(buffer, dir, entry.Name, count);
  out.ShowAsName(buffer, afterReturn);
  out.EndStatement();
}

}  // namespace twinspot
