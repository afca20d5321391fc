// The walked tree, reached again after the walk: its folders opened one level at a time
// from the base, each checked to be the very folder the walk entered, and kept open as the
// budget allows. A folder swapped for a link or for another folder since the walk is
// never gone through, so no file outside the tree is ever opened, stat'ed or deleted in
// the tree's name. The comparison asks for a folder as it was opened (a held folder is
// the one walked, wherever it is now); the deletions ask for it as it is reached from the
// base at that moment.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/status.h"
#include "scan/files_list.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"

namespace twinspot {

// How a listed file was opened: the very file listed, with its state as it was opened;
// or another file that holds its name now, which is no failure: that file is nobody's
// twin (and is closed again).
struct ListedOpening {
  bool ReplacedSinceListed = false;
  FileStatus Opened;
};

class VerifiedFolders {
 public:
  // A folder lent out: it stays open, and held by the set where it is, until the lease
  // ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : Lease(nullptr, nullptr) { *this = std::move(other); }
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    const platform::FolderHandle& operator*() const { return *handle_; }
    const platform::FolderHandle* operator->() const { return handle_; }

   private:
    friend class VerifiedFolders;
    Lease(const platform::FolderHandle* handle, std::atomic<uint32_t>* pins) : handle_(handle), pins_(pins) {}
    explicit Lease(platform::FolderHandle own) : handle_(&own_), own_(std::move(own)) {}
    const platform::FolderHandle* handle_;
    std::atomic<uint32_t>* pins_ = nullptr;  // the leases of its slot, where the set holds it
    platform::FolderHandle own_;             // where every slot was lent out
  };

  // base: the folder the walk started from, as it was named to it. At most budget
  // folders are held open, beginning with those the walk left open; the rest are
  // reached again from their nearest open ancestor, and kept in place of the folder
  // held longest unasked.
  VerifiedFolders(TFilesList& filesList, std::string base, size_t budget);
  VerifiedFolders(const VerifiedFolders&) = delete;
  VerifiedFolders& operator=(const VerifiedFolders&) = delete;
  const TFilesList& List() const { return filesList_; }

  // Opens every folder of the walk it does not hold yet, when all of them fit in the
  // budget; from then on the set only reads, and its threads take no lock. false, and
  // nothing changed, when they do not fit.
  bool HoldAll() EXCLUDES(mutex_);
  // Whether HoldAll has held every folder of the walk: the set then only reads.
  bool HoldsAll() const { return !all_.empty(); }
  // Closes every folder held; those needed later are reached again from the base.
  void CloseAll() EXCLUDES(mutex_);
  // Holds no more than folders from now on, closing those beyond: room for what the
  // threads that share the set open on their way down, or for what follows. Where the
  // set held every folder, it no longer does.
  void HoldAtMost(size_t folders) EXCLUDES(mutex_);

  // The folder open, the very one walked (wherever it is now), or the failure when a
  // folder on the way is gone or is no longer the one walked (kFileNotFound). Any number
  // of threads may ask at once; each holds, besides its lease, one folder more for a
  // moment while it opens the next one down.
  Result<Lease> Reach(uint32_t folder) EXCLUDES(mutex_);
  // The folder as it is reached now from the base, by the names the walk went by: each
  // level looked up afresh in the level above and found to be the very folder the walk
  // entered (where the walk could tell its identity and its file system keeps it; else
  // the level is opened again by its name). A folder moved out of the tree, or with
  // another folder or a link in its place or in the place of one above it, is not
  // reached (kFileNotFound). Held folders spare the openings, never the lookups. For one
  // thread, with no other asking meanwhile: valid until the next call; besides the
  // folders held, two are open at most, for a moment.
  Result<const platform::FolderHandle*> ReachInTree(uint32_t folder) EXCLUDES(mutex_);
  // The same, the folder itself opened afresh (its last lookup is its opening), for
  // whoever must hold it apart from this set.
  Result<platform::FolderHandle> OpenInTree(uint32_t folder) EXCLUDES(mutex_);

  // Opens the item's file, checked to be the very file listed.
  Result<ListedOpening> OpenForReading(const TFilesListItem& item, platform::FileHandle& file);
  // The item's state, or the failure when its folder or the item itself cannot be reached.
  Result<FileStatus> Stat(const TFilesListItem& item);

 private:
  // A folder held. Its handle changes only under the lock and while no lease holds it,
  // so a lease reads it without the lock.
  struct Slot {
    platform::FolderHandle handle;
    std::atomic<uint32_t> pins{0};  // leases of it; taken under the lock
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t ParentOf(uint32_t folder) const { return filesList_.Folders()[folder].Parent; }
  // Opens the folder below parent (at the top, by base and its name), checked to be the
  // folder the walk entered.
  Status OpenAgain(uint32_t folder, const platform::FolderHandle* parent, platform::FolderHandle& handle) const;
  Lease LendLocked(uint32_t slot) REQUIRES(mutex_);
  // Holds the folder opened in a slot no lease holds, the folder there before going into
  // leaving (to be closed outside the lock); lent as it is where every slot is lent out.
  // Another thread may have held it meanwhile: then handle goes into leaving.
  Lease KeepLocked(uint32_t folder, platform::FolderHandle handle, platform::FolderHandle& leaving) REQUIRES(mutex_);
  void EmptyLocked(size_t slot) REQUIRES(mutex_);
  // Goes down from the base to folder as ReachInTree tells; its last level opened
  // afresh into fresh_ where own.
  Result<const platform::FolderHandle*> GoDown(uint32_t folder, bool own) REQUIRES(mutex_);

  const TFilesList& filesList_;
  const std::string base_;
  const size_t slotCount_;
  const std::unique_ptr<Slot[]> slots_;
  mutable Mutex mutex_;
  size_t capacity_ GUARDED_BY(mutex_);             // slots in use, from the first
  std::vector<uint32_t> slotOf_ GUARDED_BY(mutex_);  // per folder: its slot, or kNone
  std::vector<uint32_t> folderIn_ GUARDED_BY(mutex_);  // per slot: its folder, or kNone
  size_t nextVictim_ GUARDED_BY(mutex_) = 0;
  std::vector<uint32_t> way_ GUARDED_BY(mutex_);  // GoDown's, from the folder up
  // The level GoDown stands on where it is not held: opened afresh.
  platform::FolderHandle fresh_ GUARDED_BY(mutex_);
  // Made by HoldAll and read by every thread without the lock until CloseAll or
  // HoldAtMost, which run while no thread asks: per folder its handle, or null where
  // it could not be reached, and why.
  std::vector<const platform::FolderHandle*> all_;
  std::vector<Status> unreachable_;
};

}  // namespace twinspot
