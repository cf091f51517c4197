// TLSContext: one end's TLS, built once from TLSSettings and then shared,
// read only, by every connection made with it, on any thread. Its role says
// which end it is: a client context opens channels that connect, a server
// context channels that accept. It holds to the profile of tls_profile.h.
// It is not a connection: Wrap puts one of its channels over a socket.
#pragma once

#include <memory>
#include <string>

#include <dimsekit/platform/byte_channel.h>
#include <dimsekit/platform/tls_settings.h>

struct ssl_ctx_st;

namespace dimsekit {

class TLSContext {
 public:
  enum Role { Client, Server };

  // The context for role with settings; null with *reason set when a file
  // cannot be read or used ("cannot read /x/key.pem: No such file or
  // directory"), the key does not fit the certificate, or a server has no
  // certificate.
  static std::shared_ptr<const TLSContext> Create(Role role, const TLSSettings& settings, std::string* reason);
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;
  ~TLSContext();

  Role GetRole() const { return role_; }
  // A channel over handle, which it owns from now on, speaking TLS in this
  // context's role; its handshake runs on the channel's first calls (see
  // ByteChannel). host: for a client, the name or address connected to, sent
  // to the server as its name (a name only) and, with CheckHostName, the
  // name or address the server's certificate must carry; a server ignores
  // it. Null without memory for the session (the handle is closed then).
  std::unique_ptr<ByteChannel> Wrap(int handle, const std::string& host) const;

 private:
  TLSContext(Role role, ssl_ctx_st* context, bool checkHost);
  Role role_;
  ssl_ctx_st* context_;  // owned
  bool checkHost_;
};

}  // namespace dimsekit
