// The dicom program's entry point: loads the data dictionary, reads the
// command line into the settings, runs one mode and returns its result.
//
// Exit codes are the modes' results. The servers end with 10000, which a
// POSIX parent sees as its low eight bits (16).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tool/clients.h"
#include "tool/dictionary_file.h"
#include "tool/dump.h"
#include "tool/gateway.h"
#include "tool/server_storage.h"
#include "tool/program_stop.h"
#include "tool/servers.h"
#include "tool/settings.h"
#include <dimsekit/platform/memory.h>

using namespace dimsekit;
using namespace dimsekit::tool;

namespace {

const char UsageLine[] =
    "usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] [-d:folder] [-s<e|s|c>|e|f|m] [-1]<host &| port>\n";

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
const int GarbledExitCode = 3;      // the clients' operands make no sense
const int SendFormExitCode = 1;     // whatever the transfer did

int PrintUsage() {
  std::fputs(UsageLine, stderr);
  return 1;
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

// A port operand is a number from 1 to 65535, digits only. Anything else is
// refused with a message, rather than taken modulo 65536 or looked up as a
// service name by the socket. An accepted number goes into port as plain
// digits, which always fit the Port setting.
bool ValidPort(const char* text, char (&port)[20]) {
  const unsigned long highest = 65535;
  unsigned long number = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9' && number <= highest; ++c) number = number * 10 + static_cast<unsigned long>(*c - '0');
  if (c == text || *c != '\0' || number < 1 || number > highest) {
    std::fprintf(stderr, "dicom: port %s is not a number from 1 to 65535\n", text);
    return false;
  }
  std::snprintf(port, sizeof port, "%lu", number);
  return true;
}

// Gateway form: -f followed by e, p, f or b, then listen port, remote host,
// remote port, dump level and return dump level. Returns the listener's
// result, which is 0 also for a port operand that is refused.
int RunGatewayForm(int argc, char** argv) {
  char letter = argv[1][2];
  char remotePort[20] = "104";
  if (!ValidPort(argv[2], Port)) return 0;
  if (argc > 4 && !ValidPort(argv[4], remotePort)) return 0;
  int dumpLevel = argc > 5 ? std::atoi(argv[5]) : 0;
  if (argc > 6) ReturnDumpLevel = std::atoi(argv[6]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return GatewayListener(Port, argv[3], remotePort, dumpLevel, letter);
}

bool IsGatewayForm(const char* first) { return FoldCase(first[1]) == 'f' && GatewayMode(first[2]) != 0; }

int GarbledCommandLine() {
  std::fputs("garbled command line\n", stderr);
  return PrintUsage();
}

// The echo client's operands: host, then port and the two extra texts.
int RunEchoClient(int count, char** operands) {
  char port[20];
  if (count >= 2 && count <= 4 && !ValidPort(operands[1], port)) return GarbledExitCode;
  switch (count) {
    case 0:
      PrintUsage();
      return 2;
    case 1:
      return EchoClient(operands[0], "104", "", "");
    case 2:
      return EchoClient(operands[0], port, "", "");
    case 3:
      return EchoClient(operands[0], port, operands[2], "");
    case 4:
      return EchoClient(operands[0], port, operands[2], operands[3]);
    default:
      GarbledCommandLine();
      return GarbledExitCode;
  }
}

typedef int (*QueryClient)(const char* host, const char* port, int count, char** argv);

// Find and move clients: the vector handed on starts two entries before the
// first operand, so that host and port are entries 2 and 3 and the query
// fields start at entry 4. A port that is not valid ends them with the
// echo client's code for a garbled command line.
int RunQueryClient(QueryClient client, const char* helpTitle, const char* helpLine, int count,
                   char** operands) {
  char port[20];
  if (count >= 2 && !ValidPort(operands[1], port)) return GarbledExitCode;
  switch (count) {
    case 0:
      PrintUsage();
      std::fputs(helpTitle, stdout);
      std::fputs(helpLine, stdout);
      return 2;
    case 1:
      return client(operands[0], "104", 0, nullptr);
    case 2:
      return client(operands[0], port, 0, nullptr);
    default:
      return client(operands[0], port, count + 2, operands - 2);
  }
}

// The servers' one operand is the port; one that is not valid ends them as
// a garbled command line does.
int RunEchoServer(int repeat, int count, char** operands) {
  if (count > 1) {
    GarbledCommandLine();
    return ServerExitCode;
  }
  if (count == 1 && !ValidPort(operands[0], Port)) return ServerExitCode;
  if (repeat != RunRepeatedly) return EchoServer();
  while (EchoServer()) {
  }
  return ServerExitCode;
}

// With -d: (folder not null) the store servers keep what they receive
// there; a folder they cannot use ends them before they listen.
bool PrepareStoreFolder(const char* folder) { return !folder || KeepObjectsIn(folder); }

// Repeating, the store and combined servers serve associations at once
// until they are stopped (SIGINT, SIGTERM: the stop codes) or their port
// cannot be listened on, which they report.
int RunStoreServer(int repeat, int count, char** operands, const char* folder) {
  if (count > 1) return ServerExitCode;
  if (count == 1 && !ValidPort(operands[0], Port)) return ServerExitCode;
  if (!PrepareStoreFolder(folder)) return ServerExitCode;
  if (repeat != RunRepeatedly) {
    StoreServer();
    return ServerExitCode;
  }
  return StopExitCode(StoreServerLoop(), ServerExitCode);
}

int RunCombinedServer(int repeat, int count, char** operands, const char* folder) {
  if (count > 1) return ServerExitCode;
  if (count == 1 && !ValidPort(operands[0], Port)) return ServerExitCode;
  if (!PrepareStoreFolder(folder)) return ServerExitCode;
  if (repeat == RunRepeatedly) return StopExitCode(CombinedServerLoop(), ServerExitCode);
  CombinedServer();
  return ServerExitCode;
}

// Index of the send form's -t, with at least file and host behind it, when
// nothing but -l: and -r: options stand before it; 0 when there is none.
int SendFormIndex(int argc, char** argv) {
  int at = 1;
  while (at < argc && IsOption(argv[at]) && (FoldCase(argv[at][1]) == 'l' || FoldCase(argv[at][1]) == 'r')) ++at;
  if (argc - at < 3 || !IsOption(argv[at]) || FoldCase(argv[at][1]) != 't') return 0;
  return at;
}

// The send form at argv[send]: -t, file, host and an optional port. The
// -l: and -r: options before it name the calling and called titles; without
// them the send client uses its own.
int RunSendForm(int argc, char** argv, int send) {
  const char* calling = nullptr;
  const char* called = nullptr;
  for (int at = 1; at < send; ++at) {
    if (FoldCase(argv[at][1]) == 'l') {
      CopySetting(LocalAE, sizeof LocalAE, OptionValue(argv[at]));
      calling = LocalAE;
    } else {
      CopySetting(RemoteAE, sizeof RemoteAE, OptionValue(argv[at]));
      called = RemoteAE;
    }
  }
  char port[20] = "104";
  if (argc > send + 3 && !ValidPort(argv[send + 3], port)) return SendFormExitCode;
  SendFileClient(argv[send + 1], argv[send + 2], port, calling, called);
  return SendFormExitCode;
}

int RunView(int count, char** operands) {
  for (int i = 0; i < count; ++i) ViewFile(operands[i]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PlatformKeepFreedMemory();
  Threaded = 0;
  LoadDictionary();

  if (argc >= 4 && IsOption(argv[1]) && IsGatewayForm(argv[1])) return RunGatewayForm(argc, argv);
  if (int send = SendFormIndex(argc, argv)) return RunSendForm(argc, argv, send);

  int mode = EchoClientMode;
  int repeat = RepeatNotSet;
  const char* folder = nullptr;  // the -d: text when given, whole
  int first = 1;
  for (; first < argc && IsOption(argv[first]); ++first) {
    const char* option = argv[first];
    switch (FoldCase(option[1])) {
      case '1':
        repeat = RunOnce;
        break;
      case 'd':
        folder = OptionValue(option);
        CopySetting(Directory, sizeof Directory, folder);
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
      return RunStoreServer(repeat, count, operands, folder);
    case MoveClientMode:
      return RunQueryClient(MoveClient, "Extended options (C-MOVE):\n",
                            "TEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n",
                            count, operands);
    case CombinedServerMode:
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
      return RunCombinedServer(repeat, count, operands, folder);
    case ViewMode:
      return RunView(count, operands);
  }
  return 0;
}
