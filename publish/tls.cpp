// SPDX-License-Identifier: MIT
#include "tls.h"

#include "publish_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace lecport::publish {

namespace {

// Sets up OpenSSL client sessions to one broker and words the reason when a handshake fails. The
// constructor builds one context with the protocol floor and the authorities; session() draws each
// connection's state from it and ties it to the broker's host, with isAddress choosing between an
// address check and a name check. After a failed handshake, handshakeRefusal reads the
// verification result left in that same session, so it must run before the session is freed.
bool isAddress(const std::string& host)
{
    // OpenSSL's own parser decides, on a throwaway parameter set: a host it cannot read as IPv4 or
    // IPv6 is taken for a name.
    const std::unique_ptr<X509_VERIFY_PARAM, decltype(&X509_VERIFY_PARAM_free)> probe(X509_VERIFY_PARAM_new(),
                                                                                      &X509_VERIFY_PARAM_free);
    return probe && X509_VERIFY_PARAM_set1_ip_asc(probe.get(), host.c_str()) == 1;
}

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

TlsContext::TlsContext(const BrokerAddress& broker, const std::optional<std::string>& caFile)
    : broker_(broker)
    , context_(SSL_CTX_new(TLS_client_method()))
{
    if (!context_)
        throw PublishError(PublishError::Kind::BadSetting, "OpenSSL ne peut pas préparer de connexion TLS.");
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // A write may return after sending part of the data, and a retry may pass the same bytes from
    // another address, as after a buffer is reallocated.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // One file's authorities, and those only; or the system's.
    const bool loaded = caFile ? SSL_CTX_load_verify_locations(context_, caFile->c_str(), nullptr) == 1
                               : SSL_CTX_set_default_verify_paths(context_) == 1;
    if (!loaded) {
        // The destructor does not run when the constructor throws, so the context is freed here.
        SSL_CTX_free(context_);
        ERR_clear_error();
        throw PublishError(PublishError::Kind::BadSetting,
                           caFile ? "le fichier d'autorités " + *caFile
                                   + " ne se lit pas comme des certificats PEM : est-ce bien lui, et peut-il être lu ?"
                                  : "les autorités du système ne peuvent pas être lues (paquet ca-certificates,"
                                    " SSL_CERT_FILE, SSL_CERT_DIR).");
    }
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}

ssl_st* TlsContext::session(int socket) const
{
    SSL* session = SSL_new(context_);
    if (!session)
        return nullptr;
    // The socket stays the caller's: freeing the session does not close it.
    SSL_set_fd(session, socket);
    X509_VERIFY_PARAM* check = SSL_get0_param(session);
    if (isAddress(broker_.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(check, broker_.host.c_str());
    } else {
        // Server name indication takes host names only, so an address is not sent.
        SSL_set_tlsext_host_name(session, broker_.host.c_str());
        X509_VERIFY_PARAM_set1_host(check, broker_.host.c_str(), 0);
    }
    SSL_set_connect_state(session);
    return session;
}

std::string handshakeRefusal(ssl_st* session, const BrokerAddress& broker)
{
    // X509_V_OK also stands where no certificate arrived, as when the port does not speak TLS; the
    // failure is then put down to the handshake.
    const long result = SSL_get_verify_result(session);
    ERR_clear_error();
    if (result != X509_V_OK)
        return forVerifyResult(result, broker.host);
    return "la poignée de main TLS échoue : le port est-il bien celui de TLS ?";
}

} // namespace lecport::publish
