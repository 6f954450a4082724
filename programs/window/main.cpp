// SPDX-License-Identifier: MIT
#include "application.h"
#include "benches_window.h"
#include "bus/program_bus.h"
#include "command_line.h"
#include "info.h"
#include "main_window.h"
#include "polling/port_polling.h"
#include "privileges/privileges.h"
#include "publish/broker_connection.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The toolkit loads plugins that whoever starts the program can choose
// (QT_PLUGIN_PATH and the like): a capability held here would be theirs.
// Root already holds everything, so only a user with a capability is
// refused, before a single plugin is loaded.
bool mayStartToolkit()
{
    try {
        if (!lecport::holdsCapabilityOutsideRoot())
            return true;
        std::fputs("lecport-window : ce programme porte une capacité sans être lancé par root. Il"
                   " charge des greffons de la boîte à outils graphique, qui la recevraient aussi :"
                   " il refuse de démarrer. Retirez-lui la capacité et donnez-la au lanceur lecport,"
                   " seul fait pour la porter (make grant-port-access dans un arbre de compilation).\n",
                   stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lecport-window : %s ; le programme ne démarre pas.\n", error.what());
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    using lecport::window::Asked;
    switch (lecport::window::askedOf(argc, argv)) {
    case Asked::Help:
        std::fputs(lecport::window::helpText().c_str(), stdout);
        return 0;
    case Asked::Version:
        std::fputs(lecport::window::versionText().c_str(), stdout);
        return 0;
    case Asked::Window:
        break;
    }
    if (!mayStartToolkit())
        return 1;
    // Qt would abort, in English, where it has nothing to show the window on.
    if (!lecport::window::displayGiven(argc, argv)) {
        std::fputs(lecport::window::noDisplayText().c_str(), stderr);
        return 1;
    }

    lecport::Application application(argc, argv);
    // Read once; a bad setting shows at the first reading of the 8255.
    lecport::ProgramBus bus(argc, argv);
    lecport::PortPolling polling(bus.bus());

    // The first window created is the main one; the info window follows and
    // stays hidden until "i" is clicked.
    lecport::TForm1 Form1(polling);
    lecport::TForm3 Form3;
    QObject::connect(&Form1, &lecport::TForm1::infoRequested, &Form3, &lecport::TForm3::exec);

    // The benches of the network: with --bancs, the window alone, which ends
    // the program as it closes; otherwise made when the main window asks.
    const auto request = lecport::window::benchesRequestOf(argc, argv);
    lecport::BenchesWindow benches([] { return std::make_unique<lecport::publish::BrokerConnection>(); },
                                   {request.credentials, request.authorities});
    QObject::connect(&Form1, &lecport::TForm1::benchesRequested, &benches, [&] { benches.showBeside(Form1); });
    if (request.url) {
        benches.setAttribute(Qt::WA_QuitOnClose, true);
        benches.connectTo(QString::fromStdString(*request.url));
        benches.show();
    } else {
        Form1.show();
    }
    return application.exec();
}
