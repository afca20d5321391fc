// Keeps the deletion run from ever removing the last copy of a content, a file other than
// the one compared, or anything outside the tree; the same checks hold where the chosen
// files are cloned or linked instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_classes.h"
#include "pass/pair_search.h"
#include "output/file_action.h"
#include "platform/platform.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "support/string_list.h"

namespace twinspot {

class DeletionGuard {
 public:
  // found: per item, the name of its class of identical items (its first item), and their
  // times as they were compared. folders: the walked tree, each folder reached through it
  // as it is in the tree at the moment. chosen: the items the action is for (their tags);
  // where they are cloned or linked, the twin they take their blocks or their file from
  // is one of the others, which keep theirs.
  DeletionGuard(VerifiedFolders& folders, const TPairSearchResult& found, FileAction action,
                const TStringList& chosen);

  // Applies the action to the item's entry when, held (taken out of other programs' reach,
  // or for a clone, opened at its name), it is still the file that was compared, its
  // folder is still reached from the base, and another entry found identical to it
  // survives, in the tree and still identical: deletes the entry; or shares its blocks with
  // the twin's, the entry kept as it is; or puts a link of the twin's file in its place,
  // where both files are on one file system and have one owner, group and mode. False,
  // with the entry as it was, when any of that fails. Where the run itself runs out of
  // descriptors or memory, that failure (memory as kOutOfMemory), which ends the run, the
  // entry put back too.
  Result<bool> Apply(uint32_t item);

 private:
  // A surviving twin as checked: its item, its state then, and its folder as reached in
  // the tree then (the last folder reached: valid until the next).
  struct Twin {
    uint32_t item = 0;
    FileStatus status;
    const platform::FolderHandle* folder = nullptr;
  };
  // The entry the checks look at: taken into the holding place, or opened at its name.
  struct Held {
    const platform::TakenEntry* taken = nullptr;
    const platform::FileHandle* opened = nullptr;
  };
  // The holding place in the folder, as reached in the tree; the one open is kept
  // while the deletions stay in its folder.
  Status OpenPlaceIn(uint32_t folder);
  // The checks and steps below answer as Apply does: false where the step fails for the
  // file, the failure where it ends the run.
  // Whether a file's state now is that of the listed item: a regular file with its
  // identity (where the walk could tell it and its file system keeps it; else size and
  // times stand for it).
  bool IsTheListedFile(const FileStatus& now, uint32_t item) const;
  // Size as listed, both times as compared: a rewrite that puts size and modification
  // time back still moves the change time, which nobody can set back.
  bool Unchanged(const FileStatus& now, uint32_t item) const;
  // Another entry of the item's class that is in the tree now and identical to the held
  // entry, and may be kept.
  Result<bool> FindTwin(uint32_t item, const FileStatus& entry, bool entryChanged, Held held, Twin& twin);
  // Whether the twin's file, opened now and still the one checked, holds the same bytes
  // as the held entry.
  Result<bool> SameBytes(Twin& twin, Held held);
  // The actions' own last steps, once every check has passed.
  Result<bool> ShareBlocks(platform::FileHandle& entry, uint64_t size, Twin& twin);
  Result<bool> PutLinkInPlace(platform::TakenEntry& taken, const FileStatus& entry, Twin& twin);
  // Opens the twin's file, through its folder, and checks it is still the one checked.
  Result<bool> OpenTwin(Twin& twin, platform::FileHandle& file);
  // Of a step's status: true where it went well, false where it failed for the file, and
  // the failure where it tells of the run's own lack of descriptors or memory.
  static Result<bool> Went(const Status& status);

  const TFilesList& filesList_;
  const TFilesListItems& items_;
  const std::vector<int32_t>& contentClass_;
  const std::vector<ComparedFile>& compared_;
  const FileAction action_;
  VerifiedFolders& tree_;
  platform::HoldingPlace place_;
  uint32_t placeFolder_ = UINT32_MAX;
  std::vector<int32_t> nextOfClass_;  // by item with a class: the next of it, or kUnique
  std::vector<bool> done_;
  std::vector<bool> kept_;  // where the chosen keep their names: the others, which only may be twins
  std::unique_ptr<char[]> blocks_;  // two blocks for comparing again, made when first needed
};

}  // namespace twinspot
