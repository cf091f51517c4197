// A progress bar on standard error, drawn only when standard error is a
// terminal and neither -q nor -v is given: one line redrawn in place,
//   [##########..........] 57/200
// cleared before any other line goes to standard error and when done.
#pragma once

namespace dimsekit::tool::cli {

class ProgressBar {
 public:
  explicit ProgressBar(unsigned total);
  ~ProgressBar();
  // Shows done of total.
  void Show(unsigned done);
  // Takes the bar off the line, so that a line can be printed; the next
  // Show draws it again.
  void Clear();

 private:
  unsigned total_;
  bool drawn_ = false;
  bool enabled_;
};

}  // namespace dimsekit::tool::cli
