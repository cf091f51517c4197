// Build step: converts the text data dictionary into its binary form
// ("#!BinRTC"), which the dicom program loads at start without parsing or
// sorting.
//   make_binary_dictionary <text dictionary> <binary output>
// Exit code: the result of RTC::WriteBinary (0 written, 1 loading the text
// failed, 2 creating the output failed); 3 for a wrong command line.
#include <dimsekit/model/rtc.h>

int main(int argc, char** argv) {
  if (argc != 3) return 3;
  return dimsekit::RTC::WriteBinary(argv[1], argv[2], 1);
}
