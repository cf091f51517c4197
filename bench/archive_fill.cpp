// archive_fill DIR N: writes N small objects (4 x 4 CT images, explicit VR
// little endian) of distinct SOP Instance UIDs into DIR, for the archive
// rows of bench/run: 10 images per series, 5 series per study, 2 studies
// per patient, patients named PAT^<n> with IDs P<n>, study dates spread
// over 2000 to 2027.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

using namespace dimsekit;

namespace {

// Derives every identifier, date and patient name from the running index alone, so a second run
// with the same N produces the same file names and the same objects. main fills one data set per
// index through Text and SetUInt16 and has a FileWriter save it before the next is built.
// FileWriter has no link behind it: its two raw calls are stubs, a read reporting -1 and a send
// reporting 1 without using the bytes. The first failed save ends the run with exit code 1, and
// the files written before it stay.
class FileWriter : public CodecService {
 public:
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char*, uint32_t) override { return 1; }
};

void Text(DICOMObject& object, uint16_t group, uint16_t element, uint16_t type, const std::string& value) {
  object.SetString(group, element, value.c_str(), type, type != TypeUI);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: archive_fill DIR N\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  // Text that is not a number gives 0, and then nothing is written and the exit code is 0.
  const int count = std::atoi(argv[2]);
  FileWriter writer;
  for (int n = 0; n < count; ++n) {
    // Integer division nests the levels: n = 123 gives series 12, study 2 and patient 1, and its
    // instance UID ends in 2.3.4.
    const int series = n / 10, study = series / 5, patient = study / 2;
    const std::string studyUID = "1.2.999.7.4112.9.7." + std::to_string(study);
    const std::string seriesUID = studyUID + "." + std::to_string(series % 5 + 1);
    const std::string instanceUID = seriesUID + "." + std::to_string(n % 10 + 1);
    char date[16];
    // Days stop at 28, so the date is valid in every month: study 30 gives 20020703. The dates
    // repeat after 84 studies.
    std::snprintf(date, sizeof date, "%04d%02d%02d", 2000 + study % 28, 1 + study % 12, 1 + study % 28);
    DICOMDataObject object;
    Text(object, 0x0002, 0x0010, TypeUI, "1.2.840.10008.1.2.1");
    Text(object, 0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.2");
    Text(object, 0x0008, 0x0018, TypeUI, instanceUID);
    Text(object, 0x0008, 0x0020, TypeDA, date);
    Text(object, 0x0008, 0x0030, TypeTM, "120000");
    Text(object, 0x0008, 0x0050, TypeSH, "A" + std::to_string(study));
    Text(object, 0x0008, 0x0060, TypeCS, "CT");
    Text(object, 0x0010, 0x0010, TypePN, "PAT^" + std::to_string(patient));
    Text(object, 0x0010, 0x0020, TypeLO, "P" + std::to_string(patient));
    Text(object, 0x0020, 0x000D, TypeUI, studyUID);
    Text(object, 0x0020, 0x000E, TypeUI, seriesUID);
    Text(object, 0x0020, 0x0010, TypeSH, std::to_string(study));
    Text(object, 0x0020, 0x0011, TypeIS, std::to_string(series % 5 + 1));
    Text(object, 0x0020, 0x0013, TypeIS, std::to_string(n % 10 + 1));
    object.SetUInt16(0x0028, 0x0002, 1, TypeUS);
    Text(object, 0x0028, 0x0004, TypeCS, "MONOCHROME2");
    object.SetUInt16(0x0028, 0x0010, 4, TypeUS);
    object.SetUInt16(0x0028, 0x0011, 4, TypeUS);
    object.SetUInt16(0x0028, 0x0100, 16, TypeUS);
    object.SetUInt16(0x0028, 0x0101, 12, TypeUS);
    // The high bit is one less than the 12 bits stored.
    object.SetUInt16(0x0028, 0x0102, 11, TypeUS);
    object.SetUInt16(0x0028, 0x0103, 0, TypeUS);
    // 4 x 4 pixels of 2 bytes each make the 32 bytes.
    VR* pixels = new VR(0x7FE0, 0x0010, 32, 1);
    for (int i = 0; i < 32; ++i) static_cast<unsigned char*>(pixels->Data)[i] = static_cast<unsigned char>(i);
    pixels->TypeCode = TypeOW;
    object.Push(pixels);
    const std::string path = dir + "/" + instanceUID + ".dcm";
    if (!writer.SaveDICOMFile(path.c_str(), Part10Format, &object)) {
      std::fprintf(stderr, "archive_fill: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
