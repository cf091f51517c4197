// The options several subcommands share, added to each subcommand that
// takes them so that its --help lists them: verbosity, the peer operands,
// the association settings (AE titles as DCMTK users know them, time-outs,
// the PDU size) and the transfer-syntax lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/dimsekit_cli/tls_options.h"

namespace CLI {
class App;
}  // namespace CLI

namespace dimsekit::tool::cli {

const char* const DefaultCallingTitle = "DIMSEKIT";
const char* const DefaultCalledTitle = "ANY-SCP";

// -v (counted), -q.
void AddOutputOptions(CLI::App* command);

// HOST and PORT operands.
struct Peer {
  std::string Host;  // a name, a dotted IPv4 address or an IPv6 literal (brackets allowed)
  std::string Port;  // digits, 1 to 65535
};
void AddPeerOperands(CLI::App* command, Peer& peer, const char* hostName = "HOST", const char* portName = "PORT");
// A PORT-like operand alone (receive, relay), and a port option.
void AddPortOperand(CLI::App* command, std::string& port, const char* name, const char* help);
void AddPortOperandOption(CLI::App* command, const char* names, std::string& port, const char* help);

struct AssociationSettings {
  std::string CallingTitle = DefaultCallingTitle;  // -aet: ours; an acceptor's is empty for any
  std::string CalledTitle = DefaultCalledTitle;    // -aec
  int ConnectTimeout = 30;  // seconds for the TCP connection
  int AcseTimeout = 30;     // seconds for the association's answer and release
  int DimseTimeout = 300;   // seconds for each DIMSE message from the peer
  uint32_t MaxPdu = 131072;  // the longest PDU we take, advertised to the peer (the library default)
  std::vector<std::string> Syntaxes;  // --propose or --accept, names or UIDs, in order
  TLSOptions TLS;  // --tls...: a requester's connections speak TLS with its context
};
// An AE title option (1 to 16 characters, no backslash or control
// character, not only spaces), required when required is set.
void AddTitleOption(CLI::App* command, const char* names, std::string& title, const char* help, bool required);

// -aet, -aec, the time-outs, --max-pdu. A requester (echo, send, find,
// move) gets both titles; an acceptor (receive) its own title as -aet and
// the ACSE and DIMSE time-outs.
void AddRequesterOptions(CLI::App* command, AssociationSettings& settings);
void AddAcceptorOptions(CLI::App* command, AssociationSettings& settings);
// A requester's time-outs alone (relay, towards its remote AE):
// --connect-timeout, --acse-timeout, --dimse-timeout.
void AddRequesterTimeouts(CLI::App* command, AssociationSettings& settings);
// --propose LIST (requesters) or --accept LIST (acceptors).
void AddProposeOption(CLI::App* command, AssociationSettings& settings);
void AddAcceptOption(CLI::App* command, AssociationSettings& settings);

// Rewrites DCMTK's single-dash long options (-aet, -aec, -aem) into the
// double-dash form the parser reads; everything else stays as it is.
std::vector<std::string> DcmtkStyleArguments(int argc, char** argv);

}  // namespace dimsekit::tool::cli
