// How the descriptors the process may hold open are shared out among the parts of a run:
// made once by the driver from the limit and handed down, so that every part takes its
// share of one sum and a run that fits the limit with one thread fits it with any.
#pragma once

#include <cstddef>

namespace twinspot {

class DescriptorBudget {
 public:
  // The standard streams, the report, the terminal for keys and the title, and a file or
  // folder opened for a moment: these count even at the smallest limits.
  static constexpr size_t kReserved = 8;

  // limit: how many descriptors the process may hold at once.
  explicit DescriptorBudget(size_t limit);

  // Folders the walk holds open on its way down.
  size_t WalkFolders() const { return walkFolders_; }
  // Folders kept open after the walk, to reach the files again through them: more as
  // the limit grows, past any tree's folders where the limit is high.
  size_t KeptFolders() const { return keptFolders_; }
  // Folders still kept through the deletions that follow the comparison: these hold, of
  // the comparison's share, a holding place (its folder and its own), the entry and its
  // twin, so the kept folders make room for them where the share is smaller.
  size_t DeletionFolders() const;
  // Files the comparison holds open at once, all of its workers together.
  size_t ComparisonFiles() const { return comparisonFiles_; }
  // Folders the walk's threads open ahead of it: out of the comparison's files, which
  // nothing holds while the walk goes on.
  size_t AheadFolders() const { return aheadFolders_; }

  // How many of wanted workers may compare at once: each needs two files of its own.
  unsigned Workers(unsigned wanted) const;
  // Folders held by the one set the workers share, where it cannot hold every folder:
  // each worker opens one more for a moment on its way down, and all of them together
  // hold no more than one set alone (the kept folders, and one for a moment). More than
  // there are workers, so that one is always free of their leases.
  size_t SharedFolders(unsigned workers) const;

 private:
  size_t walkFolders_, keptFolders_, comparisonFiles_, aheadFolders_;
};

}  // namespace twinspot
