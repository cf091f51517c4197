// Writes the sample files under tests/data with the toolkit's own writer (see
// tests/support/sample_ct.h): a small CT image as a Part-10 file in implicit VR little
// endian, explicit VR little endian and explicit VR big endian.
//   make_samples [output directory]   (default: the current directory)
// The values are fixed, so the files come out the same on every run.
#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/linkless_codec.h"
#include "tests/support/sample_ct.h"

using namespace dimsekit;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  LinklessCodec writer;
  int failures = 0;
  for (const sample_ct::Sample& sample : sample_ct::Samples) {
    std::string path = dir + "/" + sample.Name;
    std::unique_ptr<DICOMObject> object(sample_ct::SmallCT(sample.TransferSyntax));
    if (!writer.SaveDICOMFile(path.c_str(), Part10Format, object.get())) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      ++failures;
    } else {
      std::printf("%s\n", path.c_str());
    }
  }
  return failures ? 1 : 0;
}
