/*
 * Declares the options that the subcommands share and checks their values while the command line
 * is parsed. Each Add function binds options to fields of the caller's settings by reference, so
 * those fields must outlive the parse, and defaults shown in help are the values the fields hold
 * at the time of the call. The validators return an empty string to accept a value and the error
 * text to refuse it. DcmtkStyleArguments runs before all this, on the raw arguments.
 */
#include "tool/dimsekit_cli/options.h"

#include <CLI/CLI.hpp>

#include "tool/dimsekit_cli/output.h"

namespace dimsekit::tool::cli {

namespace {

const unsigned AETitleCharacters = 16;
const int LongestTimeout = 86400;          // a day, in seconds
const uint32_t SmallestPdu = 4096;          // below this some peers cannot talk to us
const uint32_t LargestPdu = 131072;         // as large as DCMTK offers

// An AE title: 1 to 16 characters, no backslash or control character, not
// only spaces.
std::string CheckTitle(const std::string& title) {
  if (title.empty() || title.size() > AETitleCharacters) return "an AE title has 1 to 16 characters";
  bool onlySpaces = true;
  // Read as unsigned, so bytes from 0x80 up are not negative and do not count as control
  // characters.
  for (unsigned char c : title) {
    if (c < 0x20 || c == 0x7F || c == '\\') return "an AE title holds no backslash or control character";
    if (c != ' ') onlySpaces = false;
  }
  if (onlySpaces) return "an AE title is not only spaces";
  return "";
}

// A port: digits only, 1 to 65535 (never a service name).
std::string CheckPort(const std::string& port) {
  unsigned long number = 0;
  for (char c : port) {
    // The size is tested before the next digit is added, so number stays below 655360 and a long
    // run of digits cannot overflow it. For 655360 the loop stops at the last digit, with number
    // at 65536.
    if (c < '0' || c > '9' || number > 65535) return "a port is a number from 1 to 65535";
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  // Catches what the loop lets through: an empty text, zero, and a value that passes the limit on
  // its last digit, such as 70000. Leading zeros are accepted, so 0080 is port 80.
  if (port.empty() || number < 1 || number > 65535) return "a port is a number from 1 to 65535";
  return "";
}

CLI::Validator TitleValidator() { return CLI::Validator(CheckTitle, "AE", "AE title"); }
CLI::Validator PortValidator() { return CLI::Validator(CheckPort, "PORT", "port"); }

// The role changes only the help text; both sides store the value in the same field.
void AddAcseTimeout(CLI::App* command, AssociationSettings& settings, bool requester) {
  command
      ->add_option("--acse-timeout", settings.AcseTimeout,
                   requester ? "seconds to wait for the association's answer and its release"
                             : "seconds a peer has for its association request and release")
      ->capture_default_str()
      ->check(CLI::Range(1, LongestTimeout));
}

void AddDimseTimeout(CLI::App* command, AssociationSettings& settings) {
  command->add_option("--dimse-timeout", settings.DimseTimeout, "seconds to wait for each message of the peer")
      ->capture_default_str()
      ->check(CLI::Range(1, LongestTimeout));
}

// Only a requester opens the connection, so only it gets --connect-timeout; the PDU limit applies
// to both roles.
void AddTimeouts(CLI::App* command, AssociationSettings& settings, bool requester) {
  if (requester) {
    AddRequesterTimeouts(command, settings);
  } else {
    AddAcseTimeout(command, settings, false);
    AddDimseTimeout(command, settings);
  }
  command->add_option("--max-pdu", settings.MaxPdu, "largest PDU to receive, in bytes (advertised to the peer)")
      ->capture_default_str()
      ->check(CLI::Range(SmallestPdu, LargestPdu));
}

}  // namespace

void AddOutputOptions(CLI::App* command) {
  command->add_flag("-v,--verbose", Output.Verbose, "more detail on standard error; -vv adds the association dumps");
  command->add_flag("-q,--quiet", Output.Quiet, "print nothing but failures; the exit code tells the rest");
}

void AddTitleOption(CLI::App* command, const char* names, std::string& title, const char* help, bool required) {
  CLI::Option* option = command->add_option(names, title, help)->check(TitleValidator());
  if (required) option->required();
}

// Only the port is checked here; the host is taken as typed.
void AddPeerOperands(CLI::App* command, Peer& peer, const char* hostName, const char* portName) {
  command->add_option(hostName, peer.Host, "host name, IPv4 address or IPv6 literal of the peer")->required();
  command->add_option(portName, peer.Port, "TCP port of the peer")->required()->check(PortValidator());
}

void AddPortOperand(CLI::App* command, std::string& port, const char* name, const char* help) {
  command->add_option(name, port, help)->required()->check(PortValidator());
}

// Unlike AddPortOperand this one may be left out, and port then keeps the value it had before the
// parse. The caller must set that default first, as help shows it.
void AddPortOperandOption(CLI::App* command, const char* names, std::string& port, const char* help) {
  command->add_option(names, port, help)->capture_default_str()->check(PortValidator());
}

void AddRequesterTimeouts(CLI::App* command, AssociationSettings& settings) {
  command->add_option("--connect-timeout", settings.ConnectTimeout, "seconds to wait for the TCP connection")
      ->capture_default_str()
      ->check(CLI::Range(1, LongestTimeout));
  AddAcseTimeout(command, settings, true);
  AddDimseTimeout(command, settings);
}

void AddRequesterOptions(CLI::App* command, AssociationSettings& settings) {
  command->add_option("--aet", settings.CallingTitle, "our (calling) AE title; also -aet")
      ->capture_default_str()
      ->check(TitleValidator());
  command->add_option("--aec", settings.CalledTitle, "the peer's (called) AE title; also -aec")
      ->capture_default_str()
      ->check(TitleValidator());
  AddTimeouts(command, settings, true);
}

// Clears the title first, since an empty one stands for any title and a default left in the
// settings would make the acceptor reject other titles. The default is not captured for help,
// whose text already explains it.
void AddAcceptorOptions(CLI::App* command, AssociationSettings& settings) {
  settings.CallingTitle.clear();
  command
      ->add_option("--aet", settings.CallingTitle,
                   "our AE title: requests called to another title are rejected (default: any title); also -aet")
      ->check(TitleValidator());
  AddTimeouts(command, settings, false);
}

// Fills the same list as AddAcceptOption. The order typed is kept, and "a,b" gives two entries;
// the names are only stored here, not looked up.
void AddProposeOption(CLI::App* command, AssociationSettings& settings) {
  command
      ->add_option("--propose", settings.Syntaxes,
                   "transfer syntaxes to propose, by name or UID, in order, separated by commas")
      ->delimiter(',');
}

void AddAcceptOption(CLI::App* command, AssociationSettings& settings) {
  command
      ->add_option("--accept", settings.Syntaxes,
                   "transfer syntaxes to accept, by name or UID, separated by commas")
      ->delimiter(',');
}

// Rewrites DCMTK's one-dash titles, because CLI11 reads -aet as the short option -a followed by
// more letters. So "-aem STORE" becomes "--aem STORE". Only whole arguments match, and the
// program's name in argv[0] is dropped.
std::vector<std::string> DcmtkStyleArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  bool operandsOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // From here on arguments are operands and pass unchanged, even one spelled -aet. The "--"
    // itself is kept so that the parser sees it too.
    if (argument == "--") operandsOnly = true;
    if (!operandsOnly && (argument == "-aet" || argument == "-aec" || argument == "-aem")) argument = "-" + argument;
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace dimsekit::tool::cli
