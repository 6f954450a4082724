// SPDX-License-Identifier: MIT
#include "broker_address.h"

#include <charconv>

namespace lecport::publish {

namespace {

// Turns an address typed by the user into a host, a port and a TLS flag, or into a French sentence
// saying why it cannot. The scheme sets the default port, then the rest is split into host and
// port, and the first check that fails gives the answer. text() goes the other way and writes the
// port even when it is the default.
std::string refused(std::string_view url, const std::string& why)
{
    return "« " + std::string(url) + " » n'est pas l'adresse d'un courtier MQTT : " + why
        + ". Adresses acceptées : mqtt://HÔTE[:PORT] (1883 par défaut) ou mqtts://HÔTE[:PORT] (TLS, 8883).";
}

} // namespace

std::string BrokerAddress::text() const
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::variant<BrokerAddress, std::string> brokerAddress(std::string_view url)
{
    BrokerAddress address;
    std::string_view rest = url;
    if (rest.starts_with("mqtts://")) {
        address.tls = true;
        address.port = kMqttsPort;
        rest.remove_prefix(8);
    } else if (rest.starts_with("mqtt://")) {
        address.port = kMqttPort;
        rest.remove_prefix(7);
    } else {
        return refused(url, "elle ne commence ni par mqtt:// ni par mqtts://");
    }
    // One final slash is forgiven; a second one stays and is refused as a path below.
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    if (rest.find('@') != std::string_view::npos)
        return refused(url,
                       "un utilisateur ou un mot de passe n'y a pas sa place, car la ligne de commande se lit par"
                       " tous ; ils se donnent dans un fichier, par --publish-credentials");
    if (rest.find('/') != std::string_view::npos || rest.find('?') != std::string_view::npos)
        return refused(url, "elle n'a ni chemin ni paramètre");
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return refused(url, "le crochet d'une adresse IPv6 n'y est pas fermé");
        address.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return refused(url, "rien d'autre qu'un port ne suit l'adresse IPv6");
        port = rest.empty() ? std::string_view{} : rest.substr(1);
        if (!rest.empty() && port.empty())
            return refused(url, "le port manque après les deux-points");
    } else {
        // An IPv6 address without brackets is cut here too: "fe80::1" gives the port ":1", which
        // the number check refuses.
        const auto colon = rest.find(':');
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty())
                return refused(url, "le port manque après les deux-points");
        }
    }
    if (address.host.empty())
        return refused(url, "l'hôte y manque");
    if (!port.empty()) {
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        // from_chars stops at the first character that is no digit, so "18x" parses as 18 but end
        // falls short; a number too big for int comes back as an error.
        if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
            return refused(url, "« " + std::string(port) + " » n'est pas un port (de 1 à 65535)");
        address.port = number;
    }
    return address;
}

} // namespace lecport::publish
