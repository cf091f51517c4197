// Helpers shared by the model tests: elements built from byte strings, a
// value read back as a string, an error-report catcher, and a scoped limit on
// the address space that makes large allocations fail on demand.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include <dimsekit/model/error_report.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace model_test {

// An element owning an exactly sized copy of bytes (no pad added), so that a
// read past Length is a heap overflow the sanitizer and valgrind report.
inline VR* MakeElement(uint16_t group, uint16_t element, const std::string& bytes) {
  void* data = nullptr;
  if (!bytes.empty()) {
    data = std::malloc(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
  }
  return new VR(group, element, static_cast<uint32_t>(bytes.size()), data);
}

inline std::string ValueOf(const VR* vr) {
  if (!vr->Data) return std::string();
  return std::string(static_cast<const char*>(vr->Data), vr->Length);
}

// Records the reports made while it lives.
class ReportCatcher {
 public:
  ReportCatcher() : previous_(SetErrorHandler(&Catch)) { Reset(); }
  ~ReportCatcher() { SetErrorHandler(previous_); }
  void Reset() {
    Count = 0;
    Level = 0;
    Value = 0;
    Format.clear();
  }
  static int Count, Level, Value;
  static std::string Format;

 private:
  static void Catch(int level, const char* format, int value) {
    ++Count;
    Level = level;
    Format = format;
    Value = value;
  }
  ErrorHandler previous_;
};
inline int ReportCatcher::Count = 0;
inline int ReportCatcher::Level = 0;
inline int ReportCatcher::Value = 0;
inline std::string ReportCatcher::Format;

// While it lives, the process may map only about 256 MB more, so a request
// for gigabytes fails. Sanitizer runtimes reserve their own address space
// and do not survive the limit, so tests check Active() and skip without it.
class AddressSpaceLimit {
 public:
  AddressSpaceLimit() {
#if defined(__SANITIZE_ADDRESS__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return;
#endif
#endif
    if (RunningUnderValgrind()) return;
    if (getrlimit(RLIMIT_AS, &saved_) != 0) return;
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    if (!(statm >> pages)) return;
    rlimit limited = saved_;
    limited.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (256ul << 20);
    if (saved_.rlim_max != RLIM_INFINITY && limited.rlim_cur > saved_.rlim_max) return;
    active_ = setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() {
    if (active_) setrlimit(RLIMIT_AS, &saved_);
  }
  bool Active() const { return active_; }

 private:
  static bool RunningUnderValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "valgrind");
  }
  rlimit saved_{};
  bool active_ = false;
};

// Far beyond the limit above, but even and below the undefined length.
constexpr uint32_t HugeLength = 0xF0000000u;

}  // namespace model_test

}  // namespace dimsekit
