// Library-wide error report. Every library message goes through ReportError
// with a level: 1 memory exhaustion, 2 malformed or unsupported encoded data,
// 3 link, service and data warnings, 4 association negotiation refusals.
#pragma once

namespace dimsekit {

typedef void (*ErrorHandler)(int level, const char* format, int value);

enum ErrorLevel {
  ErrorMemory = 1,
  ErrorEncoding = 2,
  ErrorWarning = 3,
  ErrorNegotiation = 4,
};

// Installs handler process-wide (null removes it) and returns the previous
// one. Install before any thread starts.
ErrorHandler SetErrorHandler(ErrorHandler handler);

// With a handler: calls it with the three arguments and returns 1. Without:
// prints "DICOM ERROR " and then format with value to standard output, with
// a line end added when the text has none, and returns 0.
int ReportError(int level, const char* format, int value);

// Reports a finished text: every '%' is doubled before it is handed on as the
// format, so no character of text (a peer's UID, a file name) is ever taken
// as a format directive.
int ReportText(int level, const char* text);

}  // namespace dimsekit
