/*
 * Draws a one-line progress bar on standard error by going back to the start of the line and
 * writing over it. Whether to draw at all is settled once, in the constructor, while drawn_
 * records that a bar stands on the line, so a second Clear writes nothing.
 */
#include "tool/dimsekit_cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "tool/dimsekit_cli/output.h"

namespace dimsekit::tool::cli {

namespace {
const unsigned BarWidth = 30;
}  // namespace

ProgressBar::ProgressBar(unsigned total)
    : total_(total), enabled_(isatty(STDERR_FILENO) && !Output.Quiet && Output.Verbose == 0 && total > 0) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Show(unsigned done) {
  if (!enabled_) return;
  // Rounded down: 57 of 200 gives 57 * 30 / 200 = 8 filled cells out of 30.
  unsigned filled = total_ ? done * BarWidth / total_ : BarWidth;
  char bar[BarWidth + 1];
  for (unsigned i = 0; i < BarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BarWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %u/%u", bar, done, total_);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace dimsekit::tool::cli
