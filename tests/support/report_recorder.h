// The library's error reports, recorded for a test to look at.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

// Collects library reports ("level: text") while installed; thread-safe,
// because acceptors under test run on threads of their own.
class ReportRecorder {
 public:
  ReportRecorder() {
    Lock lock(Mutex());
    Lines().clear();
    previous_ = SetErrorHandler(&ReportRecorder::Record);
  }
  ~ReportRecorder() { SetErrorHandler(previous_); }
  std::vector<std::string> Reports() {
    Lock lock(Mutex());
    return Lines();
  }
  // The negotiation refusals (level 4) alone, without the link reports.
  std::vector<std::string> Refusals() {
    std::vector<std::string> out;
    for (const std::string& l : Reports())
      if (l.compare(0, 3, "4: ") == 0) out.push_back(l);
    return out;
  }
  bool Has(const std::string& line) {
    for (const std::string& l : Reports())
      if (l == line) return true;
    return false;
  }

 private:
  typedef std::lock_guard<std::mutex> Lock;
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Record(int level, const char* format, int value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    Lock lock(Mutex());
    Lines().push_back(std::to_string(level) + ": " + text);
  }
  ErrorHandler previous_;
};

}  // namespace dimsekit
