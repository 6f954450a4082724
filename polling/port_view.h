// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

namespace lecport {

// What the polling logic needs of its window, and nothing more.
class PortView {
public:
    virtual ~PortView() = default;

    // Position of the chosen entry in the port selector, -1 when none.
    virtual int selectorIndex() const = 0;
    virtual void setSelectorEnabled(bool enabled) = 0;

    virtual void setDecimalText(const DisplayText& text) = 0;
    virtual void setCharacterText(const DisplayText& text) = 0;
    virtual void setBinaryText(const DisplayText& text) = 0;
    virtual void setHexText(const DisplayText& text) = 0;
    virtual void setAddressText(const DisplayText& text) = 0;

    // "stop" shown pressed, which releases "lecture"; runs no click.
    virtual void showStopPosition() = 0;

    // Handles every waiting window event, then returns. The polling
    // commands may run nested inside this call.
    virtual void processWaitingEvents() = 0;
};

} // namespace lecport
