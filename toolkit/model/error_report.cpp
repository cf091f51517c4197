/*
 * Passes reports to one shared handler, or prints them to stdout while none is installed. The
 * handler is swapped and loaded atomically, and ReportText goes through ReportError.
 */
#include "toolkit/model/error_report.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {
std::atomic<ErrorHandler> InstalledHandler{nullptr};
}

ErrorHandler SetErrorHandler(ErrorHandler handler) { return InstalledHandler.exchange(handler); }

int ReportError(int level, const char* format, int value) {
  ErrorHandler handler = InstalledHandler.load();
  if (handler) {
    handler(level, format, value);
    return 1;
  }
  std::fputs("DICOM ERROR ", stdout);
  std::printf(format, value);
  std::fflush(stdout);
  return 0;
}

int ReportText(int level, const char* text) {
  std::string escaped;
  // Doubling each percent sign keeps plain text from being read as a format: "50%" becomes "50%%"
  // and prints as "50%".
  for (const char* c = text; *c; ++c) {
    escaped += *c;
    if (*c == '%') escaped += '%';
  }
  return ReportError(level, escaped.c_str(), 0);
}
