// SPDX-License-Identifier: MIT
//
// The window program over a bus whose port B counts up every 50 ms, as a
// counter wired to the card's port B would: what make screenshots shows
// the chronogram of, beside a reading, on a machine with no card.
#include "polling/port_bus.h"
#include "polling/port_polling.h"
#include "window/application.h"
#include "window/info.h"
#include "window/main_window.h"

#include <chrono>

namespace {

class CountingBus final : public lecport::PortBus {
public:
    lecport::PortValue read(lecport::PortAddress) override
    {
        const auto since = std::chrono::steady_clock::now() - start_;
        return static_cast<lecport::PortValue>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()
                                               / 50);
    }
    void write(lecport::PortAddress, lecport::PortValue) override {}

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

int main(int argc, char* argv[])
{
    lecport::Application application(argc, argv);
    CountingBus bus;
    lecport::PortPolling polling(bus);
    lecport::TForm1 Form1(polling);
    lecport::TForm3 Form3;
    QObject::connect(&Form1, &lecport::TForm1::infoRequested, &Form3, &lecport::TForm3::exec);
    Form1.show();
    return application.exec();
}
