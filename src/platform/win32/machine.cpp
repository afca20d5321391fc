// The Win32 machine: the limits of the process, its processors, the clock, and whether
// a folder's disk seeks.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <bit>
#include <cwchar>
#include <iterator>
#include <string>
#include <thread>

#include "platform/win32/win32_env.h"

namespace twinspot::platform {

// Windows sets no limit of open files that a process could ask for (the C runtime's
// limit concerns its own descriptors, which are not used here): only the 2^24 handles a
// process may hold at most, and the kernel memory each open file takes. The figure is the
// one the POSIX build gets on a usual Linux, whose hard limit (raised to at start) systemd
// sets at 524288: both builds share out the same budget, far within what a process may hold.
namespace {

constexpr size_t kDescriptorLimit = size_t(1) << 19;

unsigned AllowedProcessors() {
  // The processors this process may run on (a job or "start /affinity" may allow fewer
  // than the machine has). A process whose threads span processor groups has no mask.
  DWORD_PTR allowed = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) && allowed != 0)
    return unsigned(std::popcount(allowed));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

uint64_t Win32Env::MonotonicMilliseconds() { return GetTickCount64(); }
size_t Win32Env::DescriptorLimit() { return kDescriptorLimit; }
unsigned Win32Env::ProcessorCount() { return AllowedProcessors(); }
// Without a cheap count of the threads that wait for a processor: taken as free.
bool Win32Env::ProcessorsIdle() { return true; }
void Win32Env::LetWaitingThreadsRun() { SwitchToThread(); }

bool Win32Env::IsOnRotationalDisk(const std::string& path) {
  // The volume that holds the folder (a volume mounted in a folder of another counts as
  // its own), by its own name, "\\?\Volume{...}\"; without the last backslash that names
  // the volume's device, which answers the query without any access of its own.
  std::wstring wide;
  AppendWide(wide, path);
  const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring mountPoint(std::max<size_t>(full, MAX_PATH) + 1, L'\0');
  wchar_t volume[64];
  if (full == 0 || !GetVolumePathNameW(wide.c_str(), mountPoint.data(), DWORD(mountPoint.size())) ||
      !GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), volume, DWORD(std::size(volume))))
    return false;
  volume[wcslen(volume) - 1] = L'\0';
  const ScopedHandle device(
      CreateFileW(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device.IsValid()) return false;
  // Where the disk does not tell (a volume over several disks, a driver without the
  // query), it is taken as one that does not seek.
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD got = 0;
  return DeviceIoControl(device.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty, sizeof penalty,
                         &got, nullptr) &&
         got >= sizeof penalty && penalty.IncursSeekPenalty;
}

}  // namespace twinspot::platform
