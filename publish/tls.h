// SPDX-License-Identifier: MIT
//
// TLS to a broker, over OpenSSL: the authorities trusted (those of one
// file, or the system's as OpenSSL finds them, SSL_CERT_FILE and
// SSL_CERT_DIR included), the broker's name checked against its
// certificate, and what a refusal means, in French.
#pragma once

#include "broker_address.h"

#include <memory>
#include <optional>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace lecport::publish {

class TlsContext {
public:
    // Throws PublishError (BadSetting) where the authorities cannot be read.
    TlsContext(const BrokerAddress& broker, const std::optional<std::string>& caFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // A session over the connected socket, its name to check set: none
    // where OpenSSL cannot make one.
    ssl_st* session(int socket) const;

private:
    BrokerAddress broker_;
    ssl_ctx_st* context_;
};

// Why the handshake of that session failed, in French.
std::string handshakeRefusal(ssl_st* session, const BrokerAddress& broker);

} // namespace lecport::publish
