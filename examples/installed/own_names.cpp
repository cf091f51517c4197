// own_names: an application with its own VR, UID and Buffer beside the
// toolkit's. The toolkit declares everything in namespace dimsekit, so the
// global names here are the application's and the two never meet.
//
//   own_names
//
// Prints both views of one UID and exits 0.
#include <cstdio>
#include <cstring>
#include <string>

#include <dimsekit/net/pdu_service.h>

// The application's own value representation, UID and buffer, unrelated to
// the toolkit's classes of the same names.
class VR {
 public:
  explicit VR(const char* code) : Code(code) {}
  std::string Code;
};

struct UID {
  std::string Text;
};

class Buffer {
 public:
  void Append(const std::string& text) { Content += text; }
  std::string Content;
};

int main() {
  UID ours{dimsekit::DICOMApplicationContextUID};
  dimsekit::UID theirs(dimsekit::DICOMApplicationContextUID);

  dimsekit::PDU_Service association;
  association.SetApplicationContext(theirs);

  VR code("UI");
  Buffer line;
  line.Append(code.Code + " " + ours.Text);
  std::printf("%s\n", line.Content.c_str());
  return std::strcmp(ours.Text.c_str(), theirs.Text) == 0 ? 0 : 1;
}
