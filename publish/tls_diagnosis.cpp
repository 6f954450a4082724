// SPDX-License-Identifier: MIT
#include "tls_diagnosis.h"

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace lecport::publish {

namespace {

// A connected socket to the broker, or -1.
int connectedSocket(const BrokerAddress& broker, std::chrono::milliseconds within)
{
    // Zeroed hints leave the family open, so IPv4 and IPv6 addresses can both be tried;
    // SOCK_STREAM keeps out entries for other socket types.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(broker.host.c_str(), std::to_string(broker.port).c_str(), &hints, &found) != 0)
        return -1;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    // Whole seconds, then the rest in microseconds: 2500 ms gives 2 s and 500000 µs. Zero would
    // mean no time limit to the socket options.
    const timeval bound{static_cast<time_t>(within.count() / 1000),
                        static_cast<suseconds_t>(within.count() % 1000 * 1000)};
    for (const addrinfo* address = found; address; address = address->ai_next) {
        const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (socket < 0)
            continue;
        // Set before connect, which on Linux the send timeout bounds too. Both stay on the
        // returned socket and so limit each read and write of the handshake. The bound starts
        // afresh for each address.
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        if (::connect(socket, address->ai_addr, address->ai_addrlen) == 0)
            return socket;
        close(socket);
    }
    return -1;
}

// Same cases and wording as the function of that name in publish/tls.cpp: a change to one belongs
// in the other, or the two explain one refusal differently.
std::string forVerifyResult(long result, const std::string& host)
{
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "son certificat n'est signé par aucune des autorités reconnues ici (celles du système, ou celle de"
               " --publish-ca) : ce n'est peut-être pas le courtier attendu";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "son certificat est celui d'un autre nom que « " + host
            + " » : ce n'est peut-être pas le courtier attendu";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "son certificat a expiré";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "son certificat n'est pas encore valide (l'horloge de cette machine est-elle juste ?)";
    default:
        return std::string("son certificat est refusé : ") + X509_verify_cert_error_string(result);
    }
}

} // namespace

std::string certificateRefusal(const BrokerAddress& broker, const std::optional<std::string>& caFile,
                               std::chrono::milliseconds within)
{
    // Also the answer where the handshake below succeeds and the certificate verifies: nothing
    // here then tells what stopped the client.
    const char* const unknown = "la connexion TLS échoue, sans que la cause s'en dise";
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        return unknown;
    if (caFile ? SSL_CTX_load_verify_locations(context.get(), caFile->c_str(), nullptr) != 1
               : SSL_CTX_set_default_verify_paths(context.get()) != 1)
        return caFile ? "le fichier d'autorités " + *caFile + " ne se lit pas comme des certificats PEM" : unknown;
    // The handshake goes to its end whatever the verification says: its
    // result is what is asked.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // A bare descriptor from here on, so every path past the check has to reach the close below.
    const int socket = connectedSocket(broker, within);
    if (socket < 0)
        return unknown;
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    std::string why = unknown;
    if (ssl) {
        SSL_set_fd(ssl.get(), socket);
        SSL_set_tlsext_host_name(ssl.get(), broker.host.c_str());
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl.get());
        // The address parser fails on a host name, and that failure selects the name check.
        if (X509_VERIFY_PARAM_set1_ip_asc(check, broker.host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(check, broker.host.c_str(), 0);
        // With verification not enforced, a bad certificate still gives 1 here and its fault is
        // read from the verify result; any other return means the handshake itself broke off or
        // timed out.
        if (SSL_connect(ssl.get()) == 1) {
            const long result = SSL_get_verify_result(ssl.get());
            if (result != X509_V_OK)
                why = forVerifyResult(result, broker.host);
        } else {
            why = "la poignée de main TLS échoue : le port est-il bien celui de TLS ?";
        }
    }
    // The session is freed only on return, after this close; that order works because SSL_free
    // neither writes to the descriptor nor closes it.
    close(socket);
    return why;
}

} // namespace lecport::publish
