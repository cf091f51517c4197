#include "tool/dimsekit_cli/output.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include <dimsekit/model/error_report.h>

namespace dimsekit::tool::cli {

OutputSettings Output;

namespace {

// Lines of several threads (receive serves associations at once) never run
// into each other, nor into what the relay's gateway prints on the same
// stream between the parts of a line (the stream is held for the whole line).
std::mutex LineLock;

void Line(std::FILE* out, bool prefixed, const char* format, va_list arguments) {
  std::lock_guard<std::mutex> hold(LineLock);
  flockfile(out);
  if (prefixed) {
    if (*Output.Subcommand)
      std::fprintf(out, "dimsekit %s: ", Output.Subcommand);
    else
      std::fputs("dimsekit: ", out);
  }
  std::vfprintf(out, format, arguments);
  std::fputc('\n', out);
  std::fflush(out);
  funlockfile(out);
}

// Memory and encoding reports at -v; link warnings and negotiation
// refusals, which every association brings a few of, at -vv.
void ToolkitReport(int level, const char* format, int value) {
  const int shownAt = level <= ErrorEncoding ? 1 : 2;
  if (Output.Verbose < shownAt) return;
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  size_t length = std::strlen(text);
  while (length && text[length - 1] == '\n') text[--length] = '\0';
  Detail(shownAt, "toolkit: %s", text);
}

}  // namespace

void Failure(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Line(stderr, true, format, arguments);
  va_end(arguments);
}

void Note(const char* format, ...) {
  if (Output.Quiet) return;
  va_list arguments;
  va_start(arguments, format);
  Line(stderr, true, format, arguments);
  va_end(arguments);
}

void Detail(int level, const char* format, ...) {
  if (Output.Quiet || Output.Verbose < level) return;
  va_list arguments;
  va_start(arguments, format);
  Line(stderr, true, format, arguments);
  va_end(arguments);
}

void Result(const char* format, ...) {
  if (Output.Quiet) return;
  va_list arguments;
  va_start(arguments, format);
  Line(stdout, false, format, arguments);
  va_end(arguments);
}

void RouteToolkitReports() { SetErrorHandler(ToolkitReport); }

void PrintEscaped(std::FILE* out, const char* text, unsigned length) {
  for (unsigned i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n':
        std::fputs("\\n", out);
        break;
      case '\r':
        std::fputs("\\r", out);
        break;
      case '\t':
        std::fputs("\\t", out);
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          std::fprintf(out, "\\x%02x", c);
        else
          std::fputc(c, out);
    }
  }
}

}  // namespace dimsekit::tool::cli
