#include "pass/pair_search.h"

#include <algorithm>
#include <optional>

#include "pass/deletion_choice.h"
#include "pass/fast_rows.h"
#include "pass/group_classes.h"
#include "pass/group_layout.h"
#include "pass/pair_lines.h"
#include "pass/size_groups.h"
#include "pass/skip_plan.h"
#include "support/console_line.h"
#include "support/pieces_ahead.h"
#include "support/text.h"

namespace twinspot {

namespace {

constexpr std::string_view kComparing = "\rComparing ";
constexpr std::string_view kAnd = " and ";
constexpr std::string_view kSearching = "\rSearching... (";

class PairSearcher {
 public:
  PairSearcher(TextWriter& out, TextWriter* report, TFilesList& filesList, VerifiedFolders& folders,
               const TStringList& dirsList, Console* console, const ComparisonMeans& means, TStringList& deleteList,
               DeletionsFollow deletions)
      : out_(out),
        deletions_(deletions),
        filesList_(filesList),
        items_(filesList.Items()),
        groups_(items_),
        names_(Gathered(filesList, groups_, means.Pool)),
        classes_(items_, groups_, folders, means, out),
        layout_(items_, groups_, names_),
        skips_(layout_, groups_, out.CoversPiecesOfWidth(kLineWidth)),
        lines_(out, report, filesList),
        choice_(out, filesList, dirsList, console, deleteList) {
    // Ask mode keeps the pass as it always was, one question after the other.
    if (console == nullptr) ahead_.emplace(out, report, means.Pool);
    if (ahead_ && ahead_->Active()) {
      fastRows_.emplace(groups_);
      // A pair's line goes to the report too, and its paths to the dirs-list rule: where
      // either is at work, a row with pairs stays this thread's.
      rowsWithPairs_ = report == nullptr && dirsList.Count() == 0;
      ahead_->FormatRowsWith([this](uint32_t first, uint32_t end, uint64_t pairsBefore, char* text,
                                    std::string& between) { FormatFastRows(first, end, pairsBefore, text, between); });
    }
  }

  Result<TPairSearchResult> Search() {
    if (const Status fits = GroupLayout::Fits(names_); !fits.IsOk()) return fits;
    try {
      Result<TPairSearchResult> found = SearchInOrder();
      // What the pass had written by the failure goes out before it is told.
      if (!found.IsOk() && ahead_) ahead_->WriteMade();
      // A failed write stopped the pass where it failed, whatever came after it.
      if (!out_.StoppedBy().IsOk()) return out_.StoppedBy();
      return found;
    } catch (...) {
      if (ahead_) ahead_->WriteMade();
      throw;
    }
  }

 private:
  Result<TPairSearchResult> SearchInOrder() {
    out_.Print("Searching... ");
    for (uint32_t i = 0; i < items_.size(); ++i) {
      if (fastRows_ && fastRows_->Noted(i)) {
        // The rows from here on that fit in the block being built go to the threads whole.
        size_t bytes = 0;
        FastRows::Pairs pairs;
        const uint64_t pairsBefore = lines_.SameCount();
        const uint32_t end = fastRows_->Stretch(i, out_.RoomForRows(), pairsBefore, bytes, pairs,
                                                [this](uint32_t item, uint64_t before) { return PairsOf(item, before); });
        if (end != i) {
          out_.PrintRows(i, end, pairsBefore, bytes);
          if (!out_.StoppedBy().IsOk()) return out_.StoppedBy();
          lines_.Counted(pairs.lines, pairs.fileBytes);
          i = end - 1;
          continue;
        }
      }
      PrefetchRow(i);
      const uint32_t position = groups_.positionOf[i];
      if (position == SizeGroups::kNone) continue;
      const uint32_t end = groups_.runEnd[position];
      if (position + 1 >= end) continue;
      const bool firstOfGroup = groups_.StartsRun(position);
      const RunAffixes affixes = AffixesOf(i, position);
      if (!firstOfGroup && !groupFailed_ && !out_.IsTerminal() && layout_.NextSame(position) == end) {
        // A group compared already, and no partner identical to A: the row is its pieces
        // alone (most rows of a large tree), run as a whole.
        out_.PrintRun(affixes, layout_.Names(position + 1, end), layout_.NameStarts(position + 1), end - position - 1);
        if (!out_.StoppedBy().IsOk()) return out_.StoppedBy();
        continue;
      }
      const bool pairOnly = firstOfGroup && end - position == 2;
      // What every pair of this A writes around B's name, formatted once.
      comparing_.assign(kComparing);
      comparing_.append(layout_.Name(position));
      out_.ShowAsName(comparing_, kComparing.size());
      comparing_.append(kAnd);
      progress_.clear();
      affixes.AppendSuffix(progress_);
      bool skipping = false;
      uint32_t identical = position;  // the last identical partner looked up, or position
      for (uint32_t partner = position + 1; partner < end;) {
        if (partner != position + 1 && !skipping && !groupFailed_ && !out_.IsTerminal()) {
          // The partners up to the next identical one print their pieces and nothing else.
          identical = NextIdentical(identical, partner);
          if (identical > partner) {
            out_.PrintRun(affixes, layout_.Names(partner, identical), layout_.NameStarts(partner), identical - partner);
            partner = identical;
            continue;
          }
        }
        out_.Print(comparing_, Name{layout_.Name(partner)});
        // Once a write has failed, no file is read, nothing asked: the run ends there.
        if (!out_.StoppedBy().IsOk()) return out_.StoppedBy();
        if (partner == position + 1) {
          // The group is compared as its first pair comes up, with that pair's line on show.
          if (firstOfGroup) {
            groupFailed_ = classes_.Finish(position, end, deletions_ == DeletionsFollow::kYes ? &compared_ : nullptr);
            layout_.LayOut(position, end, classes_.GroupClassNames(), classes_.GroupErrors());
            if (fastRows_ && !groupFailed_) NoteFastRows(position, end);
            skips_.Plan(position, end);
          }
          skipping = !pairOnly && skips_.Skips(position, comparing_.size(), groupFailed_);
        }
        const Result<bool> same = SameByLaidOutGroup(position, partner, identical);
        if (!same.IsOk()) return same.Failure();
        if (*same) {
          const uint32_t j = groups_.order[partner];
          lines_.Print(i, j);
          if (!out_.StoppedBy().IsOk()) return out_.StoppedBy();
          choice_.AfterPair(i, lines_.PathA(), j, lines_.PathB());
        }
        out_.Print(progress_);
        // After the first pair, only those that print a line of their own are visited.
        partner = skipping ? skips_.NextPartner(position, partner) : partner + 1;
      }
    }
    lines_.PrintSummary();
    if (ahead_) ahead_->WriteMade();
    result_.SameCount = lines_.SameCount();
    result_.SameBytes = lines_.SameBytes();
    result_.DeleteBytes = choice_.DeleteBytes();
    // At the pass's end, with all it holds: made only where they are used.
    if (deletions_ == DeletionsFollow::kNo) return std::move(result_);
    result_.ContentClass = layout_.ReleaseIntoClassesByItem(items_.size());
    // Gathered by group, as the groups were compared, in chunks (no doubled room while
    // they grew); by item for the checks before a deletion.
    result_.Compared.reserve(compared_.size());
    for (const ComparedFile& file : compared_) result_.Compared.push_back(file);
    compared_.clear();
    std::sort(result_.Compared.begin(), result_.Compared.end(),
              [](const ComparedFile& a, const ComparedFile& b) { return a.item < b.item; });
    return std::move(result_);
  }

  // Every piece of a pair of item i, at position, around B's name, as a run's pieces are
  // made.
  RunAffixes AffixesOf(uint32_t i, uint32_t position) const {
    return RunAffixes{kComparing, layout_.Name(position), kAnd, kSearching, i, ')', kLineWidth + 1};
  }

  // The group at [start, end) is laid out: the rows of its members after the first are
  // their pieces, run as a whole, and the lines of their identical pairs among them.
  void NoteFastRows(uint32_t start, uint32_t end) {
    const uint32_t namesEnd = *layout_.NameStarts(end);
    for (uint32_t p = start + 1; p + 1 < end; ++p) {
      const bool withPairs = layout_.NextSame(p) != end;
      if (withPairs && !rowsWithPairs_) continue;
      const uint32_t i = groups_.order[p];
      const size_t count = end - p - 1;
      size_t bytes = AffixesOf(i, p).RunBytes(namesEnd - *layout_.NameStarts(p + 1) - count, count);
      if (withPairs) {
        const size_t pathA = filesList_.RelativePathSize(items_[i], layout_.Name(p).size());
        // Not past the longest row noted: a class of n copies has n squared pairs.
        for (uint32_t q = layout_.NextSame(p); q < end && bytes < FastRows::kMostBytes; q = layout_.NextSame(q))
          bytes += PairLines::NarrowLineBytes(
              pathA + filesList_.RelativePathSize(items_[groups_.order[q]], layout_.Name(q).size()));
      }
      fastRows_->Note(i, bytes, withPairs);
    }
  }

  // The pair lines of the row of item i, noted with pairs, the first numbered before + 1.
  FastRows::Pairs PairsOf(uint32_t i, uint64_t before) const {
    const uint32_t position = groups_.positionOf[i], end = groups_.runEnd[position];
    uint64_t lines = 0;
    for (uint32_t q = layout_.NextSame(position); q < end; q = layout_.NextSame(q)) ++lines;
    return FastRows::Pairs{lines, PairLines::WiderNumberBytes(before + 1, lines), lines * items_[i].Size};
  }

  // On a thread: rows [first, end) noted, from text on, as the pass writes each: its
  // pieces, run as PrintRun writes them, and after the name of each identical partner,
  // the line of the pair, numbered on from pairsBefore.
  void FormatFastRows(uint32_t first, uint32_t end, uint64_t pairsBefore, char* text, std::string& between) const {
    for (uint32_t i = first; i < end; ++i) {
      const uint32_t position = groups_.positionOf[i];
      if (position == SizeGroups::kNone) continue;
      const uint32_t stop = groups_.runEnd[position];
      if (position + 1 == stop) continue;
      between.clear();
      const RunAffixes affixes = AffixesOf(i, position);
      affixes.AppendSuffixThenPrefix(between);
      const size_t suffixSize = affixes.SuffixSize();
      bool startsRun = true;
      uint32_t partner = position + 1;
      for (uint32_t identical = layout_.NextSame(position);; identical = layout_.NextSame(identical)) {
        // The partners up to the identical one (or the row's end), each piece whole.
        const bool endsRun = identical == stop;
        text = WriteRunPieces(text, between, suffixSize, startsRun, layout_.Names(partner, identical).data(),
                              layout_.NameStarts(partner), identical - partner, endsRun);
        if (endsRun) break;
        text = WriteText(text, layout_.Name(identical));
        text = lines_.Write(text, ++pairsBefore, items_[i], layout_.Name(position), items_[groups_.order[identical]],
                            layout_.Name(identical));
        text = WriteText(text, std::string_view(between).substr(0, suffixSize));
        partner = identical + 1;
        if (partner == stop) break;
        text = WriteText(text, std::string_view(between).substr(suffixSize));
        startsRun = false;
      }
    }
  }

  // The names of the groups' members in their order, gathered before any thread reads them.
  static std::string_view Gathered(TFilesList& filesList, const SizeGroups& groups, WorkerPool& pool) {
    return filesList.LayNamesInOrder(groups.order, pool);
  }

  // What row i + kRowsAhead reads, and what row i + kRowsAhead / 2 reads through that:
  // each row's group lies anywhere in the layout, and without this its reads wait one
  // after the other (the first of them took a third of this thread's time at a million
  // files).
  [[gnu::always_inline]] void PrefetchRow(uint32_t i) const {
    if (i + kRowsAhead < items_.size()) {
      const uint32_t position = groups_.positionOf[i + kRowsAhead];
      if (position != SizeGroups::kNone) {
        __builtin_prefetch(&groups_.runEnd[position]);
        layout_.PrefetchStarts(position);
      }
    }
    if (i + kRowsAhead / 2 < items_.size()) {
      const uint32_t position = groups_.positionOf[i + kRowsAhead / 2];
      if (position != SizeGroups::kNone) layout_.PrefetchName(position, groups_.runEnd[position]);
    }
  }
  static constexpr uint32_t kRowsAhead = 16;

  // The first partner from partner on of the class of the member at from (an earlier
  // partner or A itself), or the group's end: the class's next positions are followed
  // on from from, so that each A walks them once.
  uint32_t NextIdentical(uint32_t from, uint32_t partner) const {
    while (from < partner) from = layout_.NextSame(from);
    return from;
  }

  // Each failure is shown at the first pair that opens the file; a and b are positions
  // of the group laid out. identical: as for NextIdentical, taken on to b or past it.
  Result<bool> SameByLaidOutGroup(uint32_t a, uint32_t b, uint32_t& identical) const {
    if (!layout_.Error(a).IsOk()) return layout_.Error(a);
    if (!layout_.Error(b).IsOk()) return layout_.Error(b);
    identical = NextIdentical(identical, b);
    return identical == b;
  }

  TextWriter& out_;
  const DeletionsFollow deletions_;
  const TFilesList& filesList_;
  const TFilesListItems& items_;
  const SizeGroups groups_;
  const std::string_view names_;
  GroupClasses classes_;
  GroupLayout layout_;
  SkipPlan skips_;
  PairLines lines_;
  DeletionChoice choice_;
  TPairSearchResult result_;
  ChunkedList<ComparedFile> compared_;
  bool groupFailed_ = false;  // a member of the group being searched failed
  std::string comparing_, progress_;
  // The runs of pieces formatted on the pool's threads; gone before what they copy from.
  std::optional<PiecesAhead> ahead_;
  // Where the threads format rows, and whether also those with lines of pairs.
  std::optional<FastRows> fastRows_;
  bool rowsWithPairs_ = false;
};

}  // namespace

Result<TPairSearchResult> PairSearch(TextWriter& out, TextWriter* report, TFilesList& filesList,
                                     VerifiedFolders& folders, const TStringList& dirsList, Console* console,
                                     const ComparisonMeans& means, TStringList& deleteList, DeletionsFollow deletions) {
  return PairSearcher(out, report, filesList, folders, dirsList, console, means, deleteList, deletions).Search();
}

}  // namespace twinspot
