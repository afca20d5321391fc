#include "pass/group_classes.h"

namespace twinspot {

GroupClasses::GroupClasses(const TFilesListItems& items, const SizeGroups& groups,
                           VerifiedFolders& folders, const ComparisonMeans& means, TextWriter& out)
    : items_(items),
      groups_(groups),
      folders_(folders),
      out_(out),
      classifier_(means.Budget.ComparisonFiles(), ContentClassifier::kMostBlocksHeld, &means.Pool, &means.Turns) {
  classifier_.SetBetweenBlocks([this] { out_.FlushIfDue(); });
  if (means.Pool.Threads() != 0) StartFinisher(means);
}

// The groups in the order the pass meets them (by their first file in list order).
void GroupClasses::StartFinisher(const ComparisonMeans& means) {
  std::vector<GroupFinisher::Group> ahead;
  for (uint32_t i = 0; i < items_.size(); ++i) {
    const uint32_t start = groups_.positionOf[i];
    if (start == SizeGroups::kNone || !groups_.StartsRun(start) || groups_.runEnd[start] - start < 2) continue;
    ahead.push_back(GroupFinisher::Group{start, groups_.runEnd[start]});
  }
  finisher_.emplace(folders_, items_, groups_, std::move(ahead), means);
}

bool GroupClasses::Finish(uint32_t start, uint32_t end, ChunkedList<ComparedFile>* compared) {
  if (finisher_) {
    // The pass finishes the groups in the order they were handed to the finisher.
    finisher_->Take(finished_++, outcome_, [this] { out_.FlushIfDue(); });
  } else {
    files_.clear();
    groups_.MembersOf(items_, start, end, files_);
    classifier_.Classify(folders_, files_, items_[groups_.order[start]].Size, outcome_);
  }
  // The classifiers' ids are theirs alone (each of the finisher's workers counts its own):
  // the member met first names its class, members being in list order.
  nameOf_.clear();
  ids_.resize(end - start);
  bool failed = false;
  for (uint32_t p = start; p < end; ++p) {
    const int32_t local = outcome_.classOf[p - start];
    int32_t id = ContentClassifier::kUnique;
    if (local != ContentClassifier::kUnique) {
      id = nameOf_.try_emplace(local, int32_t(groups_.order[p])).first->second;
      // A member with a class has been read, so opened; were its times missing, a
      // deletion would compare it again first.
      if (const auto& times = outcome_.opened[p - start]; times && compared != nullptr)
        compared->push_back(ComparedFile{groups_.order[p], *times});
    }
    ids_[p - start] = id;
    failed |= !outcome_.errors[p - start].IsOk();
  }
  return failed;
}

}  // namespace twinspot
