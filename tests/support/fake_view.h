// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_view.h"

#include <functional>
#include <string>
#include <vector>

namespace lecport::support {

// A view that keeps its fields as plain strings, logs every call in order
// into a log it may share with a bus, and runs a scripted action in the
// event processing of each pass.
class FakeView final : public PortView {
public:
    explicit FakeView(std::vector<std::string>& log)
        : log_(log)
    {}

    int index = -1;
    bool selectorEnabled = true;
    DisplayText decimal = "Bs10";
    DisplayText character = "Ascii";
    DisplayText binary = "BS2";
    DisplayText hex = "Bs16";
    DisplayText address = "Adresse";
    int stopPositions = 0;
    int eventCalls = 0;

    // Runs inside processWaitingEvents, with the number of the call (from 1).
    std::function<void(int call)> onEvents;

    int selectorIndex() const override { return index; }
    void setSelectorEnabled(bool enabled) override
    {
        selectorEnabled = enabled;
        log_.push_back(enabled ? "selector on" : "selector off");
    }
    void setDecimalText(const DisplayText& text) override { set(decimal, "decimal", text); }
    void setCharacterText(const DisplayText& text) override { set(character, "character", text); }
    void setBinaryText(const DisplayText& text) override { set(binary, "binary", text); }
    void setHexText(const DisplayText& text) override { set(hex, "hex", text); }
    void setAddressText(const DisplayText& text) override { set(address, "address", text); }
    void showStopPosition() override
    {
        ++stopPositions;
        log_.push_back("stop position");
    }
    void processWaitingEvents() override
    {
        log_.push_back("events");
        ++eventCalls;
        if (onEvents)
            onEvents(eventCalls);
    }

private:
    void set(DisplayText& field, const char* name, const DisplayText& text)
    {
        field = text;
        log_.push_back(std::string(name) + "=" + text);
    }

    std::vector<std::string>& log_;
};

} // namespace lecport::support
