// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>

namespace lecport::publish {

// Why publishing could not begin or go on, in French, and which of the
// watch's exit statuses says so.
class PublishError : public std::runtime_error {
public:
    enum class Kind {
        BadSetting, // an address, a name or a credentials file refused
        UnknownHost, // the broker's name does not resolve
        Unreachable, // refused or unreachable
        NoAnswer, // nothing came back within the bound
        CertificateRefused, // mqtts:// and a certificate that does not hold
        CredentialsRefused, // a wrong user or password, or not authorised
        Stopped, // a stop came while the first connection waited
    };

    PublishError(Kind kind, const std::string& what)
        : std::runtime_error(what)
        , kind_(kind)
    {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace lecport::publish
