// TransferSyntaxPreference: the transfer syntaxes the codecs know, in the
// order a syntax is chosen for sending. Compressed syntaxes are coded as
// explicit VR little endian: their pixel data stay encapsulated fragments.
#include <cstdlib>
#include <cstring>

#include <dimsekit/coding/codec_service.h>

namespace dimsekit {

const TransferSyntaxEntry TransferSyntaxPreference[] = {
    {"1.2.840.10008.1.2", ImplicitLittleEndianCode},      // implicit VR little endian
    {"1.2.840.10008.1.2.1", ExplicitLittleEndianCode},    // explicit VR little endian
    {"1.2.840.10008.1.2.2", ExplicitBigEndianCode},       // explicit VR big endian
    {"1.2.840.10008.1.2.5", ExplicitLittleEndianCode},    // RLE lossless
    {"1.2.840.10008.1.2.4.50", ExplicitLittleEndianCode}, // JPEG family, 50 to 66
    {"1.2.840.10008.1.2.4.51", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.52", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.53", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.54", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.55", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.56", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.57", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.58", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.59", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.60", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.61", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.62", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.63", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.64", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.65", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.66", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.70", ExplicitLittleEndianCode}, // JPEG lossless, first order
    {"1.2.840.10008.1.2.4.80", ExplicitLittleEndianCode}, // JPEG-LS
    {"1.2.840.10008.1.2.4.81", ExplicitLittleEndianCode},
    {"1.2.840.10008.1.2.4.90", ExplicitLittleEndianCode}, // JPEG 2000
    {"1.2.840.10008.1.2.4.91", ExplicitLittleEndianCode},
};
const int TransferSyntaxPreferenceCount = sizeof TransferSyntaxPreference / sizeof TransferSyntaxPreference[0];

int TransferSyntaxCode(const char* text) {
  if (!text) return 0;
  for (int i = 0; i < TransferSyntaxPreferenceCount; ++i)
    if (std::strcmp(TransferSyntaxPreference[i].UID, text) == 0) return TransferSyntaxPreference[i].Code;
  return 0;
}

int ByteOrderOfCode(int code) {
  return code == ImplicitLittleEndianCode || code == ExplicitLittleEndianCode ? LittleEndian : BigEndian;
}

char* TransferSyntaxForCode(int code) {
  for (int i = 0; i < TransferSyntaxPreferenceCount; ++i) {
    if (TransferSyntaxPreference[i].Code != code) continue;
    char* text = static_cast<char*>(std::calloc(1, 65));
    if (text) std::strncpy(text, TransferSyntaxPreference[i].UID, 64);
    return text;
  }
  return nullptr;
}

int TransferSyntaxCodeOfElement(const VR* vr) {
  char text[64] = {0};
  if (!vr) return 0;
  uint32_t count = vr->Length < 63 ? vr->Length : 63;
  if (vr->Data) std::memcpy(text, vr->Data, count);
  size_t length = std::strlen(text);
  if (length && text[length - 1] == ' ') text[length - 1] = 0;
  return TransferSyntaxCode(text);
}

}  // namespace dimsekit
