// The dicom program's process-wide settings with their defaults.
#include "tool/settings.h"

#include <cstring>

namespace dimsekit::tool {

char LocalAE[20] = "none";
char RemoteAE[20] = "none";
char Port[20] = "10004";
char GatewayAE[12] = "GATEWAY ";
char Directory[128] = ".\\";
char ReturnListenPort[8] = "1233";
char ReturnRemotePort[8] = "1234";
char ParameterText[64] = "";
int ReturnDumpLevel = 0;
int Threaded = 0;

void CopySetting(char* setting, unsigned capacity, const char* text) {
  // Returning on a zero capacity also keeps capacity - 1 below from wrapping to a huge unsigned
  // value.
  if (!setting || capacity == 0) return;
  if (!text) text = "";
  size_t length = std::strlen(text);
  // The last byte is kept for the terminator: Port, 20 bytes, takes 19 characters, and the rest is
  // dropped unreported.
  if (length > capacity - 1) length = capacity - 1;
  std::memcpy(setting, text, length);
  setting[length] = '\0';
}

}  // namespace dimsekit::tool
