// Collects what the library reports through ReportError during the dimse
// tests, so that tests can look for a message and the output stays quiet.
// Installed for the whole test program by reported_messages_test.cpp.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

struct ReportedMessage {
  int Level;
  std::string Format;
};

inline std::mutex& ReportedLock() {
  static std::mutex lock;
  return lock;
}

inline std::vector<ReportedMessage>& ReportedList() {
  static std::vector<ReportedMessage> list;
  return list;
}

inline void CollectReport(int level, const char* format, int) {
  std::lock_guard<std::mutex> guard(ReportedLock());
  ReportedList().push_back({level, format ? format : ""});
}

inline void ClearReported() {
  std::lock_guard<std::mutex> guard(ReportedLock());
  ReportedList().clear();
}

// How often format was reported at level since the last ClearReported.
inline int CountReported(int level, const std::string& format) {
  std::lock_guard<std::mutex> guard(ReportedLock());
  int count = 0;
  for (const ReportedMessage& message : ReportedList()) count += message.Level == level && message.Format == format;
  return count;
}

}  // namespace dimsekit
