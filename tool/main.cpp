// The dicom program's entry point: loads the data dictionary, reads the
// command line into the settings, runs one mode and returns its result.
//
// Exit codes are the modes' results. The servers end with 10000, which a
// POSIX parent sees as its low eight bits (16).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "tool/clients.h"
#include "tool/dump.h"
#include "tool/gateway.h"
#include "tool/servers.h"
#include "tool/settings.h"
#include "toolkit/model/rtc.h"

namespace {

const char UsageLine[] =
    "usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] [-s<e|s|c>|e|f|m] [-1]<host &| port>\n";

// Mode numbers the command line selects.
enum Mode {
  EchoServerMode = 1,
  EchoClientMode = 2,
  FindClientMode = 3,
  StoreServerMode = 4,
  MoveClientMode = 5,
  CombinedServerMode = 6,
  ViewMode = 7,
};

// The three values of the repeat flag.
enum Repeat { RunOnce = 0, RunRepeatedly = 1, RepeatNotSet = 2 };

const int ServerExitCode = 10000;  // a POSIX shell sees 10000 & 255 = 16

int PrintUsage() {
  std::fputs(UsageLine, stderr);
  return 1;
}

// The working directory's "dd.txt" first; without one, the dictionary next to
// the executable, so that the program finds it from any directory; an
// installed program finally looks in its share folder.
void LoadDictionary() {
  if (GlobalRTC.LoadFile("dd.txt")) return;
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::string besideProgram = (self.parent_path() / "dd.txt").string();
    if (GlobalRTC.LoadFile(besideProgram.c_str())) return;
    // An installed program lives in <prefix>/bin beside <prefix>/share,
    // wherever the prefix was moved to.
    std::string installed = (self.parent_path().parent_path() / "share" / "dimsekit" / "dd.txt").string();
    if (GlobalRTC.LoadFile(installed.c_str())) return;
  }
#ifdef DIMSEKIT_SHARE_DIR
  GlobalRTC.LoadFile(DIMSEKIT_SHARE_DIR "/dd.txt");
#endif
}

// An argument beginning with '-' is an option. On POSIX an absolute path
// also begins with '/', so such an argument is an option only when it is not
// a path: it holds no second '/' and names nothing that exists.
bool IsOption(const char* argument) {
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  if (std::strchr(argument + 1, '/')) return false;
  std::error_code error;
  return !std::filesystem::exists(argument, error);
}

// The text of a value option ("-l:MYAE") from its fourth character on; the
// third is skipped whatever it is. A shorter argument has an empty value.
const char* OptionValue(const char* argument) {
  if (argument[1] == '\0' || argument[2] == '\0') return "";
  return argument + 3;
}

int FoldCase(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Gateway form: -f followed by e, p, f or b, then listen port, remote host,
// remote port, dump level and return dump level. Returns the listener's result.
int RunGatewayForm(int argc, char** argv) {
  char letter = argv[1][2];
  const char* remotePort = argc > 4 ? argv[4] : "104";
  int dumpLevel = argc > 5 ? std::atoi(argv[5]) : 0;
  if (argc > 6) ReturnDumpLevel = std::atoi(argv[6]);
  CopySetting(Port, sizeof Port, argv[2]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return GatewayListener(Port, argv[3], remotePort, dumpLevel, letter);
}

bool IsGatewayForm(const char* first) { return FoldCase(first[1]) == 'f' && GatewayMode(first[2]) != 0; }

int GarbledCommandLine() {
  std::fputs("garbled command line\n", stderr);
  return PrintUsage();
}

int RunEchoClient(int count, char** operands) {
  switch (count) {
    case 0:
      PrintUsage();
      return 2;
    case 1:
      return EchoClient(operands[0], "104", "", "");
    case 2:
      return EchoClient(operands[0], operands[1], "", "");
    case 3:
      return EchoClient(operands[0], operands[1], operands[2], "");
    case 4:
      return EchoClient(operands[0], operands[1], operands[2], operands[3]);
    default:
      GarbledCommandLine();
      return 3;
  }
}

typedef int (*QueryClient)(const char* host, const char* port, int count, char** argv);

// Find and move clients: the vector handed on starts two entries before the
// first operand, so that host and port are entries 2 and 3 and the query
// fields start at entry 4.
int RunQueryClient(QueryClient client, const char* helpTitle, const char* helpLine, int count,
                   char** operands) {
  switch (count) {
    case 0:
      PrintUsage();
      std::fputs(helpTitle, stdout);
      std::fputs(helpLine, stdout);
      return 2;
    case 1:
      return client(operands[0], "104", 0, nullptr);
    case 2:
      return client(operands[0], operands[1], 0, nullptr);
    default:
      return client(operands[0], operands[1], count + 2, operands - 2);
  }
}

int RunEchoServer(int repeat, int count, char** operands) {
  if (count > 1) {
    GarbledCommandLine();
    return ServerExitCode;
  }
  if (count == 1) CopySetting(Port, sizeof Port, operands[0]);
  if (repeat != RunRepeatedly) return EchoServer();
  while (EchoServer()) {
  }
  return ServerExitCode;
}

int RunStoreServer(int repeat, int count, char** operands) {
  if (count > 1) return ServerExitCode;
  if (count == 1) CopySetting(Port, sizeof Port, operands[0]);
  if (repeat != RunRepeatedly) {
    StoreServer();
    return ServerExitCode;
  }
  for (;;) {
    // A port that cannot be listened on would otherwise make this loop spin.
    if (StoreServer() != 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

int RunCombinedServer(int repeat, int count, char** operands) {
  if (count > 1) return ServerExitCode;
  if (count == 1) CopySetting(Port, sizeof Port, operands[0]);
  if (repeat == RunRepeatedly)
    CombinedServerLoop();
  else
    CombinedServer();
  return ServerExitCode;
}

int RunView(int count, char** operands) {
  for (int i = 0; i < count; ++i) ViewFile(operands[i]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Threaded = 0;
  LoadDictionary();

  if (argc >= 4 && IsOption(argv[1])) {
    if (IsGatewayForm(argv[1])) return RunGatewayForm(argc, argv);
    if (FoldCase(argv[1][1]) == 't') {
      SendFileClient(argv[2], argv[3], argc > 4 ? argv[4] : "104");
      return 1;
    }
  }

  int mode = EchoClientMode;
  int repeat = RepeatNotSet;
  int first = 1;
  for (; first < argc && IsOption(argv[first]); ++first) {
    const char* option = argv[first];
    switch (FoldCase(option[1])) {
      case '1':
        repeat = RunOnce;
        break;
      case 'd':
        CopySetting(Directory, sizeof Directory, OptionValue(option));
        break;
      case 'e':
        mode = EchoClientMode;
        break;
      case 'f':
        mode = FindClientMode;
        break;
      case 'l':
        CopySetting(LocalAE, sizeof LocalAE, OptionValue(option));
        break;
      case 'm':
        mode = MoveClientMode;
        break;
      case 'p':
        CopySetting(ParameterText, sizeof ParameterText, OptionValue(option));
        break;
      case 'r':
        CopySetting(RemoteAE, sizeof RemoteAE, OptionValue(option));
        break;
      case 's': {
        char letter = option[2];  // the server letter; NUL after a bare -s
        switch (FoldCase(letter)) {
          case 'c':
            mode = CombinedServerMode;
            break;
          case 'e':
            mode = EchoServerMode;
            break;
          case 's':
            mode = StoreServerMode;
            Threaded = 1;
            break;
          default:
            std::fprintf(stderr, "error server option: %c\n", letter);
            return PrintUsage();
        }
        if (repeat == RepeatNotSet) repeat = RunRepeatedly;
        break;
      }
      case 'v':
        mode = ViewMode;
        break;
      default:
        std::fprintf(stderr, "unknown option: %c\n", option[1]);
        return PrintUsage();
    }
  }
  if (repeat == RepeatNotSet) repeat = RunOnce;

  int count = argc - first;
  char** operands = argv + first;
  switch (mode) {
    case EchoServerMode:
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
      return RunEchoServer(repeat, count, operands);
    case EchoClientMode:
      return RunEchoClient(count, operands);
    case FindClientMode:
      return RunQueryClient(FindClient, "Extended options (C-FIND):\n",
                            "TEST -f host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n", count, operands);
    case StoreServerMode:
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
      return RunStoreServer(repeat, count, operands);
    case MoveClientMode:
      return RunQueryClient(MoveClient, "Extended options (C-MOVE):\n",
                            "TEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n",
                            count, operands);
    case CombinedServerMode:
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
      return RunCombinedServer(repeat, count, operands);
    case ViewMode:
      return RunView(count, operands);
  }
  return 0;
}
