// Micro-benchmarks of the hot inner pieces: content comparison, the progress line, the
// tree scan. They judge a change without running the whole program.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "pass/same_contents.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "scan/scan_progress.h"

namespace twinspot {
namespace {

namespace fs = std::filesystem;

// A folder of the benchmark's own, removed at exit.
struct BenchFolder {
  fs::path root;
  TFilesList list;
  std::optional<VerifiedFolders> folders;
  BenchFolder() {
    char pattern[] = "/tmp/twinspot-bench-XXXXXX";
    root = mkdtemp(pattern);
  }
  ~BenchFolder() {
    folders.reset();
    fs::remove_all(root);
  }
  void Write(const fs::path& relative, const std::string& data) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << data;
  }
  // Lists what was written; the files in list order.
  std::vector<const TFilesListItem*> List() {
    list.Rescan(root.string(), "", sfFiles, true);
    folders.emplace(list, root.string());
    std::vector<const TFilesListItem*> files;
    for (const TFilesListItem& item : list.Items) files.push_back(&item);
    return files;
  }
};

void BM_SameContents(benchmark::State& state) {
  BenchFolder folder;
  const std::string data(size_t(state.range(0)), 'x');
  folder.Write("a", data);
  folder.Write("b", data);
  ContentClassifier classifier;
  const std::vector<const TFilesListItem*> files = folder.List();
  for (auto _ : state)
    benchmark::DoNotOptimize(SameContents(classifier, *folder.folders, *files[0], *files[1], data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * state.range(0));
}
BENCHMARK(BM_SameContents)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

// One size group of range(0) files of two blocks that share their first block, every
// 50th a copy of the one before: the cost per file must stay flat as the group grows.
void BM_ClassifySharedPrefix(benchmark::State& state) {
  BenchFolder folder;
  const size_t block = ContentClassifier::kBlockSize;
  const std::string head(block, 'h');
  std::string data;
  for (int k = 0; k < state.range(0); ++k) {
    if (k % 50 != 49) data = head + std::string(block, char(k)) + std::to_string(k);
    data.resize(2 * block, 't');
    folder.Write("f" + std::to_string(k), data);
  }
  const std::vector<const TFilesListItem*> paths = folder.List();
  ContentClassifier classifier;
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
  for (auto _ : state) {
    classifier.Classify(*folder.folders, paths, 2 * block, classOf, errors);
    benchmark::DoNotOptimize(classOf.data());
  }
  state.counters["per_file"] = benchmark::Counter(double(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassifySharedPrefix)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_ScanProgressLine(benchmark::State& state) {
  std::string out;
  const std::string dir = "d00012/d00345/", shortName = "f0001234.txt", longName(90, 'n');
  size_t count = 0;
  for (auto _ : state) {
    out.clear();
    AppendScanProgressLine(out, dir, (count & 1) ? shortName : longName, count);
    benchmark::DoNotOptimize(out.data());
    ++count;
  }
}
BENCHMARK(BM_ScanProgressLine);

void BM_ScanTree(benchmark::State& state) {
  BenchFolder folder;
  for (int k = 0; k < state.range(0); ++k)
    folder.Write("d" + std::to_string(k % 50) + "/e" + std::to_string(k % 7) + "/f" + std::to_string(k), "x");
  for (auto _ : state) {
    TFilesList list;
    list.Rescan(folder.root.string(), "", sfFiles, true);
    benchmark::DoNotOptimize(list.Items.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScanTree)->Arg(2000)->Arg(20000);

}  // namespace
}  // namespace twinspot

BENCHMARK_MAIN();
