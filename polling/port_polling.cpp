// SPDX-License-Identifier: MIT
#include "port_polling.h"

#include "port/port_table.h"
#include "port/renderings.h"
#include "port_bus.h"
#include "port_view.h"

#include <utility>

namespace lecport {

PortAccessError::PortAccessError(const char* message, std::string reason)
    : std::runtime_error(message)
    , reason_(std::move(reason))
{}

PortPolling::PortPolling(PortBus& bus)
    : bus_(bus)
{}

void PortPolling::gobtnClick(PortView& view)
{
    if (view.selectorIndex() < 0)
        return;
    stopFlag_ = false;
    ++readingDepth_;
    view.setSelectorEnabled(false);
    try {
        bus_.beginReading();
        // The index is asked afresh each time: the view is the one source.
        if (const auto address = portAddressAt(view.selectorIndex()))
            currentPort_ = *address;
        writeModeWordIfNeeded(view);
        // The first value of a reading is always shown, changed or not.
        showValue(view);
        pollingLoop(view);
    } catch (...) {
        endReading(view);
        throw;
    }
    endReading(view);
}

void PortPolling::stopbtnClick()
{
    stopFlag_ = true;
}

void PortPolling::PortChange(PortView& view)
{
    stopFlag_ = true;
    view.showStopPosition();
    if (const auto text = addressTextAt(view.selectorIndex()))
        view.setAddressText(DisplayText(*text));
}

void PortPolling::endReading(PortView& view)
{
    // A nested reading that ends, by stop or by a fault, leaves the one it
    // was started from running: only the outermost gives the selector back.
    if (--readingDepth_ == 0)
        view.setSelectorEnabled(true);
}

void PortPolling::pollingLoop(PortView& view)
{
    // Busy by design: no pause, the window stays alive through the event
    // processing of each pass, where "stop" (or a nested start) runs.
    do {
        view.processWaitingEvents();
        writeModeWordIfNeeded(view);
        if (bus_.read(currentPort_) != lastValue_)
            showValue(view);
    } while (!stopFlag_);
}

void PortPolling::writeModeWordIfNeeded(const PortView& view)
{
    if (needsModeWord(view.selectorIndex()))
        bus_.write(kControlRegister, kModeWord);
}

void PortPolling::showValue(PortView& view)
{
    // A fresh read, not the byte that was compared: the port may have moved
    // on since, and what is shown is what is stored.
    lastValue_ = bus_.read(currentPort_);
    view.setDecimalText(renderDecimal(lastValue_));
    view.setCharacterText(renderCharacter(lastValue_));
    view.setBinaryText(renderBinary(lastValue_));
    view.setHexText(renderHex(lastValue_));
}

} // namespace lecport
