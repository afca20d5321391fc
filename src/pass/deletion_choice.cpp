/*
 * Collects files to delete from identical pairs: AfterPair applies the folder rule, then the key
 * pressed, and both go through Choose, which keeps the list and its byte total in step.
 */
#include "pass/deletion_choice.h"

#include "support/console_line.h"
#include "support/text.h"

namespace twinspot {

DeletionChoice::DeletionChoice(TextWriter& out, const TFilesList& filesList, const TStringList& dirsList,
                               Console* console, TStringList& deleteList)
    : out_(out), filesList_(filesList), dirsList_(dirsList), console_(console), deleteList_(deleteList) {}

void DeletionChoice::AfterPair(uint32_t a, const std::string& pathA, uint32_t b, const std::string& pathB) {
  if (dirsList_.Count() != 0) {
    const bool listedA = Listed(filesList_.Items()[a]), listedB = Listed(filesList_.Items()[b]);
    // Just one listed side is chosen; with both or neither listed, the rule picks nothing.
    if (listedA && !listedB) Choose(pathA, a);
    if (listedB && !listedA) Choose(pathB, b);
  }
  if (console_ == nullptr) return;
  out_.Print("Delete first or second file (press '1' or '2') or", " other to continue.");
  const char key = console_->WaitForKey(false);
  if (key != '1' && key != '2') return;
  const std::string& path = key == '1' ? pathA : pathB;
  ClearLine(out_);
  out_.PrintLine("Selected ", Name{path});
  Choose(path, key == '1' ? a : b);
}

bool DeletionChoice::Listed(const TFilesListItem& item) {
  dirKey_.clear();
  filesList_.AppendRelativeDir(dirKey_, item.Dir);
  // With '/' as delimiter, folder a/b is looked up as a/b/, while an empty relative path stays
  // empty.
  if (!dirKey_.empty()) dirKey_.push_back(platform::PathDelimiter());
  return dirsList_.IndexOf(dirKey_) != TStringList::kNotFound;
}

void DeletionChoice::Choose(const std::string& path, uint32_t item) {
  // A file with several twins can come up in several pairs; its size must count once.
  if (deleteList_.IndexOf(path) != TStringList::kNotFound) return;
  deleteList_.Add(path, item);
  deleteBytes_ += filesList_.Items()[item].Size;
}

}  // namespace twinspot
