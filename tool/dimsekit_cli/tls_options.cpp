/*
 * Declares the TLS flags of a subcommand and later turns the parsed values into TLS contexts.
 * AddTLSOptions binds the flags to the caller's TLSOptions and records the set in a process-wide
 * registry. BuildTLSContexts then walks that registry for one command and stores a context in each
 * enabled set, so it has to run after parsing and before anything reads Context.
 */
#include "tool/dimsekit_cli/tls_options.h"

#include <CLI/CLI.hpp>

#include <vector>

#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/output.h"

namespace dimsekit::tool::cli {

namespace {

// Every option set added, with the subcommand it belongs to.
struct Registered {
  CLI::App* Command;
  // Not owned: the caller's set must stay at this address through parsing and BuildTLSContexts.
  TLSOptions* Options;
  TLSContext::Role Role;
  std::string Flag;  // "--tls", "--in-tls"...
};
std::vector<Registered>& Registry() {
  static std::vector<Registered> registry;
  return registry;
}

// The words of --tls-verify and --tls-min-version.
struct VerifyWord {
  const char* Word;
  TLSVerify Verify;
};
const VerifyWord VerifyWords[] = {{"none", TLSVerifyNone}, {"peer", TLSVerifyPeer}, {"require", TLSVerifyRequire}};

TLSVerify VerifyOf(const std::string& word) {
  for (const VerifyWord& row : VerifyWords)
    if (word == row.Word) return row.Verify;
  // Reached with the empty word of an option not given, which leaves the choice to the role.
  return TLSVerifyByRole;
}

int VersionOf(const std::string& word) { return word == "1.3" ? TLSVersion13 : TLSVersion12; }

}  // namespace

void AddTLSOptions(CLI::App* command, TLSOptions& options, TLSContext::Role role, const std::string& prefix) {
  const std::string name = "--" + prefix + "tls";
  const bool client = role == TLSContext::Client;
  CLI::Option* tls = command->add_flag(name, options.Enabled,
                                       client ? "speak TLS to the peer (it verifies the peer's certificate by default)"
                                              : "speak TLS to every peer (needs " + name + "-cert)");
  // Makes the parser reject a detail option given without its own tls flag, so --in-tls-key
  // without --in-tls is an error instead of being ignored.
  auto needsTLS = [&](CLI::Option* option) { option->needs(tls); };
  needsTLS(command->add_option(name + "-cert", options.Certificate,
                               client ? "PEM file of our certificate, for a peer that asks for one"
                                      : "PEM file of our certificate (and its intermediates)"));
  needsTLS(
      command->add_option(name + "-key", options.Key,
                          "PEM file of the certificate's private key, unencrypted (default: in the certificate file)"));
  needsTLS(command->add_option(
      name + "-ca", options.Authorities,
      "PEM file or folder of the CA certificates the peer's must chain to (default: the system's)"));
  // The transform rewrites the word to its listed spelling, so "PEER" arrives as "peer" and the
  // case-sensitive comparison in VerifyOf finds it.
  needsTLS(command
               ->add_option(name + "-verify", options.Verify,
                            client
                                ? "none, peer or require: whether the peer's certificate is checked (default: require)"
                                : "none (default), peer (checked when sent) or require: the peer's certificate")
               ->transform(CLI::IsMember({"none", "peer", "require"}, CLI::ignore_case)));
  needsTLS(command->add_option(name + "-min-version", options.MinimumVersion, "lowest TLS version, 1.2 or 1.3")
               ->capture_default_str()
               ->check(CLI::IsMember({"1.2", "1.3"})));
  // A listening set gets no such flag, so its CheckHost keeps the default false.
  if (client)
    needsTLS(
        command->add_flag(name + "-check-host", options.CheckHost,
                          "the peer's certificate must name HOST (off by default: peers are often addressed by IP)"));
  Registry().push_back({command, &options, role, name});
}

int BuildTLSContexts(CLI::App* command) {
  for (const Registered& entry : Registry()) {
    // The command is matched by pointer. Both sets of relay match, and one whose flag is absent is
    // skipped with its Context still null.
    if (entry.Command != command || !entry.Options->Enabled) continue;
    const TLSOptions& options = *entry.Options;
    // Tested before Create so that the message can name the missing option; a client may go
    // without a certificate.
    if (entry.Role == TLSContext::Server && options.Certificate.empty()) {
      Failure("%s needs %s-cert: a TLS server presents a certificate", entry.Flag.c_str(), entry.Flag.c_str());
      return ExitUsage;
    }
    TLSSettings settings;
    settings.Certificate = options.Certificate;
    settings.Key = options.Key;
    settings.Authorities = options.Authorities;
    settings.Verify = VerifyOf(options.Verify);
    settings.MinimumVersion = VersionOf(options.MinimumVersion);
    settings.CheckHostName = options.CheckHost;
    std::string reason;
    entry.Options->Context = TLSContext::Create(entry.Role, settings, &reason);
    // The first failure ends the walk; contexts already built for earlier sets stay in place.
    if (!entry.Options->Context) {
      Failure("cannot use %s: %s", entry.Flag.c_str(), reason.c_str());
      return ExitLocalFailure;
    }
  }
  return ExitSuccess;
}

}  // namespace dimsekit::tool::cli
