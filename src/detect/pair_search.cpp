#include "detect/pair_search.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "detect/group_settler.h"
#include "support/console_line.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

namespace {

// Items of equal, non-zero size side by side, in list order within each size: a file's
// later partners are the rest of its run.
struct SizeGroups {
  std::vector<uint32_t> order;
  std::vector<uint32_t> positionOf;  // of each item in order, or kNone
  std::vector<uint32_t> runEnd;      // for each position, where its run ends
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit SizeGroups(const std::vector<TFilesListItem>& items) : positionOf(items.size(), kNone) {
    for (uint32_t i = 0; i < items.size(); ++i)
      if (items[i].SearchRec.Size != 0) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const uint64_t sa = items[a].SearchRec.Size, sb = items[b].SearchRec.Size;
      return sa != sb ? sa < sb : a < b;
    });
    runEnd.resize(order.size());
    for (size_t start = 0; start < order.size();) {
      size_t end = start + 1;
      while (end < order.size() && items[order[end]].SearchRec.Size == items[order[start]].SearchRec.Size) ++end;
      for (size_t p = start; p < end; ++p) {
        positionOf[order[p]] = uint32_t(p);
        runEnd[p] = uint32_t(end);
      }
      start = end;
    }
  }
  bool StartsRun(uint32_t position, const std::vector<TFilesListItem>& items) const {
    return position == 0 || items[order[position - 1]].SearchRec.Size != items[order[position]].SearchRec.Size;
  }
};

class PairSearcher {
 public:
  PairSearcher(TextWriter& out, TextWriter* report, const TFilesList& filesList, VerifiedFolders& folders,
               const TStringList& dirsList, Console* console, WorkerPool& pool, const DescriptorBudget& budget,
               TStringList& deleteList)
      : out_(out),
        report_(report),
        filesList_(filesList),
        items_(filesList.Items),
        dirsList_(dirsList),
        deleteList_(deleteList),
        folders_(folders),
        console_(console),
        pool_(pool),
        budget_(budget),
        sampling_(out.CoversPiecesOfWidth(kLineWidth)),
        classifier_(budget.ComparisonFiles(), ContentClassifier::kMostBlocksHeld, &pool),
        errors_(items_.size(), 0) {
    result_.ContentClass.assign(items_.size(), ContentClassifier::kUnique);
    classifier_.SetBetweenBlocks([this] { out_.FlushIfDue(); });
  }

  TPairSearchResult Search() {
    out_.Print("Searching... ");
    const SizeGroups groups(items_);
    if (pool_.Threads() != 0) StartSettler(groups);
    for (uint32_t i = 0; i < items_.size(); ++i) {
      const uint32_t position = groups.positionOf[i];
      if (position == SizeGroups::kNone) continue;
      const uint32_t end = groups.runEnd[position];
      if (position + 1 >= end) continue;
      const bool firstOfGroup = groups.StartsRun(position, items_);
      const bool pairOnly = firstOfGroup && end - position == 2;
      // What every pair of this A writes around B's name, formatted once.
      comparing_.assign("\rComparing ");
      const size_t nameAt = comparing_.size();
      comparing_.append(items_[i].SearchRec.Name);
      out_.ShowAsName(comparing_, nameAt);
      comparing_.append(" and ");
      progress_.assign("\rSearching... (");
      AppendDecimal(progress_, i);
      progress_.push_back(')');
      progress_.append(kLineWidth + 1 - progress_.size(), ' ');
      bool skipping = false;
      for (uint32_t partner = position + 1; partner < end;) {
        const uint32_t j = groups.order[partner];
        out_.Print(comparing_, Name{items_[j].SearchRec.Name});
        if (partner == position + 1) {
          // The group is compared as its first pair comes up, with that pair's line on show.
          if (firstOfGroup) Settle(groups, position, end);
          skipping = !pairOnly && Skips(position);
        }
        if (SameBySettledGroup(i, j)) Identical(i, j);
        out_.Print(progress_);
        // After the first pair, only those that print a line of their own are visited.
        partner = !skipping ? partner + 1 : nextSame_[position] > partner ? nextSame_[position] : nextSame_[partner];
      }
    }
    ClearLine(out_);
    if (result_.SameCount != 0) {
      out_.PrintLine();
      if (report_) report_->PrintLine();
    }
    const std::string summary = CountLine("Found ", result_.SameCount, " same files.", result_.SameBytes);
    out_.Print(summary, "\r\n", "\r\n");
    if (report_) report_->Print(summary, "\r\n", "\r\n");
    return std::move(result_);
  }

 private:
  // The groups in the order the pass meets them (by their first file in list order), to
  // be worked out ahead on other threads.
  void StartSettler(const SizeGroups& groups) {
    std::vector<GroupSettler::Group> ahead;
    settlerIndex_.assign(groups.order.size(), 0);
    for (uint32_t i = 0; i < items_.size(); ++i) {
      const uint32_t start = groups.positionOf[i];
      if (start == SizeGroups::kNone || !groups.StartsRun(start, items_) || groups.runEnd[start] - start < 2) continue;
      settlerIndex_[start] = uint32_t(ahead.size());
      GroupSettler::Group& group = ahead.emplace_back();
      group.size = items_[i].SearchRec.Size;
      for (uint32_t p = start; p < groups.runEnd[start]; ++p) group.files.push_back(&items_[groups.order[p]]);
    }
    settler_.emplace(folders_, std::move(ahead), pool_, budget_);
  }

  // The whole group is compared when its first pair comes up (or has been, ahead, by
  // the settler); its pairs are then answered from that, each failure shown at the
  // first pair that opens the file.
  void Settle(const SizeGroups& groups, uint32_t start, uint32_t end) {
    if (settler_) {
      SettledGroup outcome = settler_->Take(settlerIndex_[start], [this] { out_.FlushIfDue(); });
      classes_ = std::move(outcome.classOf);
      groupErrors_ = std::move(outcome.errors);
    } else {
      files_.clear();
      for (uint32_t p = start; p < end; ++p) files_.push_back(&items_[groups.order[p]]);
      classifier_.Classify(folders_, files_, items_[groups.order[start]].SearchRec.Size, classes_, groupErrors_);
    }
    // Ids of the run's own, whichever classifier found the classes.
    runClassOf_.clear();
    groupFailed_ = false;
    for (uint32_t p = start; p < end; ++p) {
      const int32_t local = classes_[p - start];
      int32_t id = ContentClassifier::kUnique;
      if (local != ContentClassifier::kUnique) id = runClassOf_.try_emplace(local, nextClass_).first->second;
      if (id == nextClass_) ++nextClass_;
      result_.ContentClass[groups.order[p]] = id;
      errors_[groups.order[p]] = groupErrors_[p - start];
      groupFailed_ |= groupErrors_[p - start] != 0;
    }
    if (sampling_) PlanSkips(groups, start, end);
  }

  // For each position of the group: the next one of its content class (end if none),
  // and the longest name after it.
  void PlanSkips(const SizeGroups& groups, uint32_t start, uint32_t end) {
    if (nextSame_.size() < end) {
      nextSame_.resize(groups.order.size());
      widestAfter_.resize(groups.order.size());
    }
    lastOfClass_.clear();
    size_t widest = 0;
    for (uint32_t p = end; p-- > start;) {
      const uint32_t item = groups.order[p];
      const int32_t id = result_.ContentClass[item];
      nextSame_[p] = end;
      if (id != ContentClassifier::kUnique) {
        auto [last, fresh] = lastOfClass_.try_emplace(id, p);
        if (!fresh) {
          nextSame_[p] = last->second;
          last->second = p;
        }
      }
      widestAfter_[p] = widest;
      widest = std::max(widest, items_[item].SearchRec.Name.size());
    }
  }

  // On a terminal wide enough, each pair's "Comparing " piece is covered by the progress
  // piece after it, and that by the next: between two pairs that print a line, nothing
  // of A's pairs would reach the screen. So only those pairs are visited: a group of n
  // different files costs n, not n squared.
  bool Skips(uint32_t position) const {
    return sampling_ && !groupFailed_ && comparing_.size() - 1 + widestAfter_[position] <= kLineWidth;
  }

  bool SameBySettledGroup(uint32_t a, uint32_t b) {
    if (errors_[a] != 0) FailInOut(errors_[a]);
    if (errors_[b] != 0) FailInOut(errors_[b]);
    const int32_t id = result_.ContentClass[a];
    return id != ContentClassifier::kUnique && id == result_.ContentClass[b];
  }

  void Identical(uint32_t a, uint32_t b) {
    ++result_.SameCount;
    ClearLine(out_);
    if (pathAItem_ != a) {
      // A's path serves all its identical partners.
      pathA_.clear();
      filesList_.AppendRelativePath(pathA_, items_[a]);
      pathAItem_ = a;
    }
    pathB_.clear();
    filesList_.AppendRelativePath(pathB_, items_[b]);
    out_.PrintLine(RightAligned{result_.SameCount, 4}, ": ", Name{pathA_}, " - ", Name{pathB_});
    if (report_) report_->PrintLine(pathA_, " - ", pathB_);
    const uint64_t size = items_[a].SearchRec.Size;
    result_.SameBytes += size;

    if (dirsList_.Count() != 0) {
      const bool listedA = Listed(items_[a]), listedB = Listed(items_[b]);
      if (listedA && !listedB) Choose(pathA_, a);
      if (listedB && !listedA) Choose(pathB_, b);
    }
    if (console_ != nullptr) {
      out_.Print("Delete first or second file (press '1' or '2') or", " other to continue.");
      const char key = console_->WaitForKey(false);
      if (key == '1' || key == '2') {
        const std::string& path = key == '1' ? pathA_ : pathB_;
        ClearLine(out_);
        out_.PrintLine("Selected ", Name{path});
        Choose(path, key == '1' ? a : b);
      }
    }
  }

  bool Listed(const TFilesListItem& item) {
    dirKey_.clear();
    filesList_.AppendRelativeDir(dirKey_, item.Dir);
    if (!dirKey_.empty()) dirKey_.push_back(platform::PathDelimiter());
    return dirsList_.IndexOf(dirKey_) != TStringList::kNotFound;
  }

  void Choose(const std::string& path, uint32_t item) {
    if (deleteList_.IndexOf(path) != TStringList::kNotFound) return;
    deleteList_.Add(path, item);
    result_.DeleteBytes += items_[item].SearchRec.Size;
  }

  TextWriter& out_;
  TextWriter* report_;
  const TFilesList& filesList_;
  const std::vector<TFilesListItem>& items_;
  const TStringList& dirsList_;
  TStringList& deleteList_;
  VerifiedFolders& folders_;
  Console* const console_;
  WorkerPool& pool_;
  const DescriptorBudget& budget_;
  std::optional<GroupSettler> settler_;
  std::vector<uint32_t> settlerIndex_;  // of each group, by its first position
  std::unordered_map<int32_t, int32_t> runClassOf_;
  int32_t nextClass_ = 0;
  const bool sampling_;
  TPairSearchResult result_;
  ContentClassifier classifier_;
  std::vector<ErrorCode> errors_;
  std::vector<const TFilesListItem*> files_;
  std::vector<int32_t> classes_;
  std::vector<ErrorCode> groupErrors_;
  std::string pathA_, pathB_, dirKey_, comparing_, progress_;
  uint32_t pathAItem_ = UINT32_MAX;
  // Of the group being searched, on a terminal.
  bool groupFailed_ = false;
  std::vector<uint32_t> nextSame_, widestAfter_;
  std::unordered_map<int32_t, uint32_t> lastOfClass_;
};

}  // namespace

TPairSearchResult PairSearch(TextWriter& out, TextWriter* report, const TFilesList& filesList,
                             VerifiedFolders& folders, const TStringList& dirsList, Console* console,
                             WorkerPool& pool, const DescriptorBudget& budget, TStringList& deleteList) {
  return PairSearcher(out, report, filesList, folders, dirsList, console, pool, budget, deleteList).Search();
}

}  // namespace twinspot
