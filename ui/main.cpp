// SPDX-License-Identifier: MIT
#include "application.h"
#include "info.h"
#include "main_window.h"
#include "polling/port_bus.h"
#include "polling/port_polling.h"

int main(int argc, char* argv[])
{
    lecport::Application application(argc, argv);
    lecport::HardwareBus bus;
    lecport::PortPolling polling(bus);

    // The first window created is the main one; the info window follows and
    // stays hidden until "i" is clicked.
    lecport::TForm1 Form1(polling);
    lecport::TForm3 Form3;
    QObject::connect(&Form1, &lecport::TForm1::infoRequested, &Form3, &lecport::TForm3::exec);

    Form1.show();
    return application.exec();
}
