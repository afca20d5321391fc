// Which files of the identical pairs are chosen for deletion: by the dirs-list rule (a
// file in a listed folder whose twin lies outside them), and in ask mode by the key
// pressed after each pair. Each path is chosen once.
#pragma once

#include <cstdint>
#include <string>

#include "scan/files_list.h"
#include "support/console.h"
#include "support/string_list.h"
#include "support/text_writer.h"

namespace twinspot {

class DeletionChoice {
 public:
  // console asks the question of ask mode; null: no questions. deleteList receives the
  // chosen relative paths, each tagged with its item's index.
  DeletionChoice(TextWriter& out, const TFilesList& filesList, const TStringList& dirsList, Console* console,
                 TStringList& deleteList);

  // After the line of the identical pair of items a and b, at paths pathA and pathB.
  void AfterPair(uint32_t a, const std::string& pathA, uint32_t b, const std::string& pathB);
  uint64_t DeleteBytes() const { return deleteBytes_; }

 private:
  bool Listed(const TFilesListItem& item);
  void Choose(const std::string& path, uint32_t item);

  TextWriter& out_;
  const TFilesList& filesList_;
  const TStringList& dirsList_;
  Console* const console_;
  TStringList& deleteList_;
  uint64_t deleteBytes_ = 0;
  std::string dirKey_;
};

}  // namespace twinspot
