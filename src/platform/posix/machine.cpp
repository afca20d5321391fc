// The POSIX machine: the limits of the process, its processors and their load, the
// clock, and whether a folder's disk seeks.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/posix_env.h"

namespace twinspot::platform {

namespace {

// The machine's load, read where a wait decides whether to spin: through one descriptor
// opened at the start, since a worker opening one mid-run would take a descriptor the
// walk or the comparison counted on. -1 where none is held: then no wait spins.
int gLoadFd = -1;
long gMachineProcessors = 1;

unsigned AllowedProcessors() {
  // The processors this process may run on (a container or taskset may allow fewer
  // than the machine has).
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return unsigned(CPU_COUNT(&allowed));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// A disk of a virtual machine is a paravirtual device (virtio, Xen's and Hyper-V's block
// drivers): it says it rotates whatever backs it, and is most often an image on fast
// storage (this machine's virtio disk says rotational=1 and reads an evicted file at
// 1.2 GB/s, faster with more readers). Its device lies on the hypervisor's bus, which
// the path of its sysfs folder names.
bool IsVirtualDisk(const std::string& device) {
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved) == nullptr) return false;
  const std::string_view path = resolved;
  for (std::string_view bus : {"/virtio", "/vbd-", "/xen", "/vmbus"})
    if (path.find(bus) != std::string_view::npos) return true;
  return false;
}

}  // namespace

size_t OpenFilesLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return size_t(limit.rlim_cur);
}

void OpenMachineLoad() {
  // Below this limit the shares of the walk and the comparison leave no descriptor over.
  constexpr size_t kRoomForTheLoad = 32;
  gMachineProcessors = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
  if (gLoadFd < 0 && OpenFilesLimit() >= kRoomForTheLoad) gLoadFd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
}

size_t PosixEnv::DescriptorLimit() { return OpenFilesLimit(); }
unsigned PosixEnv::ProcessorCount() { return AllowedProcessors(); }
void PosixEnv::LetWaitingThreadsRun() { sched_yield(); }

bool PosixEnv::IsOnRotationalDisk(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // A partition tells through the disk that holds it, one folder up.
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
    const int fd = open((device + queue).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char flag = '0';
    const ssize_t got = read(fd, &flag, 1);
    close(fd);
    return got == 1 && flag == '1' && !IsVirtualDisk(device);
  }
  return false;
}

bool PosixEnv::ProcessorsIdle() {
  if (gLoadFd < 0) return false;
  static std::atomic<uint64_t> askedAt{0};
  static std::atomic<bool> idle{true};
  uint64_t last = askedAt.load(std::memory_order_relaxed);
  const uint64_t now = MonotonicMilliseconds();
  // One thread reads it again; the others take the last answer meanwhile.
  if (now - last < 5 || !askedAt.compare_exchange_strong(last, now, std::memory_order_relaxed))
    return idle.load(std::memory_order_relaxed);
  // "0.50 0.40 0.30 3/512 1234": the fourth field's first number counts the threads
  // running or waiting for a processor now, the caller among them.
  char text[128];
  const ssize_t got = pread(gLoadFd, text, sizeof text - 1, 0);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return false;
  const char* digits = slash;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  const long runnable = std::strtol(digits, nullptr, 10);
  idle.store(runnable < gMachineProcessors, std::memory_order_relaxed);
  return runnable < gMachineProcessors;
}

uint64_t PosixEnv::MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

}  // namespace twinspot::platform
