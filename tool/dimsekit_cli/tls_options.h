// The TLS options of the network subcommands, in one place: --tls,
// --tls-cert, --tls-key, --tls-ca (a file or a folder), --tls-verify
// none|peer|require, --tls-min-version 1.2|1.3 and, for the end that
// connects, --tls-check-host. A subcommand takes them with one call of
// AddTLSOptions; main builds the context of the subcommand it runs
// (BuildTLSContexts) before the subcommand starts, so a certificate that
// cannot be used ends the program before any connection is made.
// A requester binds the set to its AssociationSettings' TLS, and Associate
// connects with the context; a listener sets its acceptor's Listener.TLS
// to the context. relay takes two sets, named with a prefix (--in-tls...,
// --out-tls...).
#pragma once

#include <memory>
#include <string>

#include <dimsekit/platform/tls_context.h>

namespace CLI {
class App;
}  // namespace CLI

namespace dimsekit::tool::cli {

struct TLSOptions {
  bool Enabled = false;                // --tls
  std::string Certificate;             // --tls-cert: PEM file, this end's certificate (and intermediates)
  std::string Key;                     // --tls-key: PEM file of its key; "" when the certificate file holds it
  std::string Authorities;             // --tls-ca: PEM file or folder of the trusted CAs; "" for the system's
  std::string Verify;                  // --tls-verify: none, peer or require; "" for the role's default
  std::string MinimumVersion = "1.2";  // --tls-min-version
  bool CheckHost = false;              // --tls-check-host (connecting end only)
  // Built by BuildTLSContexts when Enabled; null for plain TCP.
  std::shared_ptr<const TLSContext> Context;
};

// Adds the options to command, bound to options, for the end that
// connects (TLSContext::Client) or the one that listens (Server). prefix
// goes before "tls" in every name ("in-" gives --in-tls, --in-tls-cert...).
void AddTLSOptions(CLI::App* command, TLSOptions& options, TLSContext::Role role, const std::string& prefix = "");

// Builds the contexts of the option sets that command took (when their
// --tls is given). An ExitCode: 0 when every context was built; otherwise
// after one line on standard error, ExitUsage for a server without a
// certificate or ExitLocalFailure for a file that cannot be used.
int BuildTLSContexts(CLI::App* command);

}  // namespace dimsekit::tool::cli
