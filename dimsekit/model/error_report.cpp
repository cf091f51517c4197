#include <dimsekit/model/error_report.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace dimsekit {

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
  // Many reports are one line without a line end; each still ends its own
  // line, so that the next output does not run into it.
  std::string text(static_cast<size_t>(std::max(std::snprintf(nullptr, 0, format, value), 0)), '\0');
  std::snprintf(&text[0], text.size() + 1, format, value);
  if (text.empty() || text.back() != '\n') text += '\n';
  // One write for banner and text: reports of threads serving associations
  // at once must not run into each other's lines.
  text.insert(0, "DICOM ERROR ");
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int ReportText(int level, const char* text) {
  std::string escaped;
  for (const char* c = text; *c; ++c) {
    escaped += *c;
    if (*c == '%') escaped += '%';
  }
  return ReportError(level, escaped.c_str(), 0);
}

}  // namespace dimsekit
