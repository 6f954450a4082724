// SPDX-License-Identifier: MIT
#include "error_report.h"

#include "polling/port_bus.h"

#include <QApplication>
#include <QMessageBox>

namespace lecport {

// Shows the error in a modal box over the active window and returns once the user closes it; a
// cast that matches PortAccessError adds the details.
void reportError(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), QString::fromUtf8(error.what()),
                    QMessageBox::Ok, QApplication::activeWindow());
    if (const auto* failure = dynamic_cast<const PortAccessError*>(&error))
        box.setDetailedText(QString::fromUtf8(failure->reason()));
    box.exec();
}

} // namespace lecport
