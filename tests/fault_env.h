// The real file system behind an Env that injects faults, for end-to-end runs of the
// whole program in this process: the nth call of a kind fails with a chosen code, and a
// test's function runs just before each call (to change the tree there, or to wait at a
// gate the test opens). Standard output and error go to files the test reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env_wrapper.h"

namespace twinspot::testing {

// The calls a fault or the hook names (a positional read and a read of the page cache
// are both ReadFileAt; a write to standard output is WriteOutput, one to any other file
// but standard error, the report, WriteFile).
enum class FaultCall : uint8_t {
  CreateForWriting,
  ReadWholeFile,
  OpenChildFolder,
  ListFolder,
  OpenEntry,
  ReadFileAt,
  OpenHoldingPlace,
  TakeEntry,
  RemoveTaken,
  WriteOutput,
  WriteFile,
  kCount
};

class FaultEnv final : public platform::EnvWrapper {
 public:
  // console and errors: the files standard output and standard error are written to.
  FaultEnv(const std::string& console, const std::string& errors) : EnvWrapper(platform::SystemEnv()) {
    console_ = Created(console);
    errors_ = Created(errors);
  }

  // The nth call of the kind (1: the first) fails with error, without reaching the system.
  void FailCall(FaultCall call, uint64_t nth, ErrorCode error) { faults_.push_back({call, nth, error}); }
  // Runs before each call, with its kind and its number among the calls of that kind.
  // Set before the run; several threads may call it at once.
  std::function<void(FaultCall call, uint64_t nth)> BeforeCall;

  platform::FileHandle StandardOutput() override { return Unowned(console_); }
  platform::FileHandle StandardError() override { return Unowned(errors_); }
  // No terminal is the test's: the title is left alone, and the keys are the test's.
  std::unique_ptr<platform::ConsoleTitle> ShowConsoleTitle() override { return std::make_unique<NoTitle>(); }
  std::unique_ptr<platform::Keyboard> OpenKeyboard() override { return std::make_unique<Keys>(keys_, keysRead_); }
  // The keys typed for the questions, in order; then the input ends.
  void SetKeys(std::string keys) { keys_ = std::move(keys); }
  // How many of them the run has read.
  size_t KeysRead() const { return keysRead_; }

  Result<platform::FileHandle> CreateForWriting(const std::string& path) override {
    if (const ErrorCode error = Begin(FaultCall::CreateForWriting)) return Status::Failed(error, Status::Call::Open);
    return EnvWrapper::CreateForWriting(path);
  }
  Result<std::string> ReadWholeFile(const std::string& path, size_t limit) override {
    if (const ErrorCode error = Begin(FaultCall::ReadWholeFile)) return Status::Failed(error, Status::Call::Read);
    return EnvWrapper::ReadWholeFile(path, limit);
  }
  Status OpenChildFolder(const platform::FolderHandle& parent, const std::string& name,
                         const platform::AccessName& access, platform::FolderHandle& folder) override {
    if (const ErrorCode error = Begin(FaultCall::OpenChildFolder)) return Status::Failed(error);
    return EnvWrapper::OpenChildFolder(parent, name, access, folder);
  }
  Status ListFolder(const platform::FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override {
    if (const ErrorCode error = Begin(FaultCall::ListFolder)) return Status::Failed(error);
    return EnvWrapper::ListFolder(folder, entries, count);
  }
  Status OpenEntry(const platform::FolderHandle& folder, EntryName name, const platform::AccessName& access,
                   platform::FileHandle& file) override {
    if (const ErrorCode error = Begin(FaultCall::OpenEntry)) return Status::Failed(error);
    return EnvWrapper::OpenEntry(folder, name, access, file);
  }
  Result<size_t> ReadFileAt(const platform::FileHandle& file, uint64_t offset, void* buffer, size_t size) override {
    if (const ErrorCode error = Begin(FaultCall::ReadFileAt)) return Status::Failed(error);
    return EnvWrapper::ReadFileAt(file, offset, buffer, size);
  }
  Result<size_t> ReadFileCachedAt(const platform::FileHandle& file, uint64_t offset, void* buffer,
                                  size_t size) override {
    if (const ErrorCode error = Begin(FaultCall::ReadFileAt)) return Status::Failed(error);
    return EnvWrapper::ReadFileCachedAt(file, offset, buffer, size);
  }
  Status OpenHoldingPlace(platform::HoldingPlace& place) override {
    if (const ErrorCode error = Begin(FaultCall::OpenHoldingPlace)) return Status::Failed(error);
    return EnvWrapper::OpenHoldingPlace(place);
  }
  Status TakeEntry(platform::HoldingPlace& place, platform::TakenEntry& taken) override {
    if (const ErrorCode error = Begin(FaultCall::TakeEntry)) return Status::Failed(error);
    return EnvWrapper::TakeEntry(place, taken);
  }
  Status RemoveTaken(platform::TakenEntry& taken) override {
    if (const ErrorCode error = Begin(FaultCall::RemoveTaken)) return Status::Failed(error);
    return EnvWrapper::RemoveTaken(taken);
  }
  // Standard error never fails: it holds what the test reads of a failure.
  Status WriteFile(const platform::FileHandle& file, std::span<const std::string_view> parts) override {
    if (Handle(file) != Handle(errors_)) {
      const FaultCall call = Handle(file) == Handle(console_) ? FaultCall::WriteOutput : FaultCall::WriteFile;
      if (const ErrorCode error = Begin(call)) return Status::Failed(error);
    }
    return EnvWrapper::WriteFile(file, parts);
  }

 private:
  struct Fault {
    FaultCall call;
    uint64_t nth;
    ErrorCode error;
  };
  class NoTitle final : public platform::ConsoleTitle {
   public:
    void Set(std::string_view) override {}
  };
  class Keys final : public platform::Keyboard {
   public:
    Keys(std::string keys, size_t& read) : keys_(std::move(keys)), read_(read) {}
    bool ReadInputEvent(TInputEvent& event) override {
      if (read_ == keys_.size()) return false;
      event = TInputEvent{KeyEventType, true, keys_[read_++]};
      return true;
    }
    void DiscardTypedAhead() override {}

   private:
    std::string keys_;
    size_t& read_;
  };

  platform::FileHandle Created(const std::string& path) {
    Result<platform::FileHandle> file = Target().CreateForWriting(path);
    return file.IsOk() ? std::move(file).Value() : platform::FileHandle();
  }
  // A handle of the file that stays its owner's, reached through this Env.
  platform::FileHandle Unowned(const platform::FileHandle& owner) {
    platform::FileHandle file;
    AdoptUnowned(file, Handle(owner));
    return file;
  }

  // The hook, then the call counted; the error the call fails with, or 0.
  ErrorCode Begin(FaultCall call) {
    uint64_t nth;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      nth = ++calls_[size_t(call)];
    }
    if (BeforeCall) BeforeCall(call, nth);
    for (const Fault& fault : faults_)
      if (fault.call == call && fault.nth == nth) return fault.error;
    return 0;
  }

  platform::FileHandle console_;
  platform::FileHandle errors_;
  std::string keys_;
  size_t keysRead_ = 0;
  std::vector<Fault> faults_;
  std::mutex mutex_;
  std::array<uint64_t, size_t(FaultCall::kCount)> calls_{};
};

}  // namespace twinspot::testing
