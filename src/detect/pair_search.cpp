/*
 * Walks the listed files in order and pairs each with the later members of its size group,
 * printing the pairs whose contents are the same and passing them on to the choice of what to
 * delete. A group's contents are compared once, when its first member meets its first partner;
 * later pairs only look up the classes and errors stored then. Positions in groups_.order drive
 * the inner loop, while results are kept by item index.
 */
#include "detect/pair_search.h"

#include "detect/deletion_choice.h"
#include "detect/group_classes.h"
#include "detect/group_layout.h"
#include "detect/pair_lines.h"
#include "detect/size_groups.h"
#include "detect/skip_plan.h"
#include "support/console_line.h"
#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

namespace {

class PairSearcher {
 public:
  PairSearcher(TextWriter& out, TextWriter* report, const TFilesList& filesList, VerifiedFolders& folders,
               const TStringList& dirsList, Console* console, const ComparisonMeans& means, TStringList& deleteList)
      : out_(out),
        items_(filesList.Items),
        groups_(items_),
        classes_(items_, groups_, folders, means, out),
        skips_(items_, groups_, out.CoversPiecesOfWidth(kLineWidth)),
        layout_(items_, groups_, out),
        lines_(out, report, filesList),
        choice_(out, filesList, dirsList, console, deleteList),
        errors_(items_.size(), 0) {
    result_.ContentClass.assign(items_.size(), ContentClassifier::kUnique);
  }

  // Good for one call per object, since the result is moved out at the end.
  TPairSearchResult Search() {
    out_.Print("Searching... ");
    for (uint32_t i = 0; i < items_.size(); ++i) {
      const uint32_t position = groups_.positionOf[i];
      if (position == SizeGroups::kNone) continue;
      const uint32_t end = groups_.runEnd[position];
      // The last member of a run has already met all the others as their partner: a run at
      // positions 4 to 6, with end 7, gives the pairs 4-5, 4-6 and 5-6, and nothing for 6.
      if (position + 1 >= end) continue;
      // The walk has to reach a run's first position before its others, because only that one
      // settles the group they all read from.
      const bool firstOfGroup = groups_.startsRun[position];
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
      // Padded to kLineWidth columns after the carriage return, so that it wipes what a longer
      // line left behind.
      progress_.append(kLineWidth + 1 - progress_.size(), ' ');
      bool skipping = false;
      for (uint32_t partner = position + 1; partner < end;) {
        out_.Print(comparing_, layout_.Name(partner));
        if (partner == position + 1) {
          // The group is compared as its first pair comes up, with that pair's line on show.
          if (firstOfGroup) {
            // Settle comes first: it fills the classes and errors that the plan and the layout are
            // then made from.
            groupFailed_ = classes_.Settle(position, end, result_.ContentClass, errors_);
            skips_.Plan(position, end, result_.ContentClass);
            layout_.Settled(position, end, result_.ContentClass, errors_);
          }
          // Decided once for each A, after its group is settled; a group of two has no further
          // partner to skip.
          skipping = !pairOnly && skips_.Skips(position, comparing_.size(), groupFailed_);
        }
        if (SameBySettledGroup(position, partner)) {
          const uint32_t j = groups_.order[partner];
          lines_.Print(i, j);
          choice_.AfterPair(i, lines_.PathA(), j, lines_.PathB());
        }
        out_.Print(progress_);
        // After the first pair, only those that print a line of their own are visited.
        partner = skipping ? skips_.NextPartner(position, partner) : partner + 1;
      }
    }
    lines_.PrintSummary();
    result_.SameCount = lines_.SameCount();
    result_.SameBytes = lines_.SameBytes();
    result_.DeleteBytes = choice_.DeleteBytes();
    return std::move(result_);
  }

 private:
  // Each failure is shown at the first pair that opens the file; a and b are positions
  // of the group laid out.
  bool SameBySettledGroup(uint32_t a, uint32_t b) const {
    if (layout_.Error(a) != 0) FailInOut(layout_.Error(a));
    if (layout_.Error(b) != 0) FailInOut(layout_.Error(b));
    // Files without a twin all carry kUnique, so equal ids alone do not make a pair.
    const int32_t id = layout_.Class(a);
    return id != ContentClassifier::kUnique && id == layout_.Class(b);
  }

  TextWriter& out_;
  const std::vector<TFilesListItem>& items_;
  // Declared ahead of the members built from it, as members are initialized in the order of
  // declaration.
  const SizeGroups groups_;
  GroupClasses classes_;
  SkipPlan skips_;
  GroupLayout layout_;
  PairLines lines_;
  DeletionChoice choice_;
  TPairSearchResult result_;
  std::vector<ErrorCode> errors_;
  bool groupFailed_ = false;  // a member of the group being searched failed
  std::string comparing_, progress_;
};

}  // namespace

TPairSearchResult PairSearch(TextWriter& out, TextWriter* report, const TFilesList& filesList,
                             VerifiedFolders& folders, const TStringList& dirsList, Console* console,
                             const ComparisonMeans& means, TStringList& deleteList) {
  return PairSearcher(out, report, filesList, folders, dirsList, console, means, deleteList).Search();
}

}  // namespace twinspot
