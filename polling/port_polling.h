// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

namespace lecport {

class PortBus;
class PortView;

// The commands behind the port selector and the "lecture"/"stop" pair. The
// program keeps one of these for its whole run: its four variables are
// shared by every command, nested readings included.
class PortPolling {
public:
    explicit PortPolling(PortBus& bus);

    // Start reading: shows the chosen port's byte, then polls it until the
    // stop flag is set. Returns only when the reading has ended.
    void gobtnClick(PortView& view);

    // Ends every running reading at the end of its current pass.
    void stopbtnClick();

    // The selector's selection or text changed.
    void PortChange(PortView& view);

    // A reading runs, nested ones included.
    bool reading() const { return readingDepth_ > 0; }

private:
    void endReading(PortView& view);
    void pollingLoop(PortView& view);
    void writeModeWordIfNeeded(const PortView& view);
    void showValue(PortView& view);

    PortBus& bus_;
    // Not atomic: it is only ever touched from the one UI thread, by commands
    // nested inside the loop's own event processing.
    bool stopFlag_ = false;
    PortAddress currentPort_ = 0;
    PortValue lastValue_ = 0;
    // Readings run inside "lecture"'s command, nested ones inside the event
    // processing of the one they were started from.
    int readingDepth_ = 0;
};

} // namespace lecport
