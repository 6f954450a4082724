// SPDX-License-Identifier: MIT
//
// An exception from an event's handler ends in the error box, and the
// program goes on: through handleEvent() where a handler reports its own,
// and through the application's safety net for whatever else lets one out.
#include "polling/port_bus.h"
#include "ui_test_support.h"
#include "window/error_report.h"

#include <QCoreApplication>
#include <QEvent>

#include <stdexcept>

using namespace lecport;
using namespace lecport::support;

namespace {

constexpr auto kFailing = QEvent::User;
constexpr auto kLater = static_cast<QEvent::Type>(QEvent::User + 1);

// An object whose handler of one event fails outside handleEvent(), and
// counts those that come after.
class FailingReceiver final : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == kFailing)
            throw std::runtime_error("Échec d'un gestionnaire.");
        if (event->type() == kLater)
            ++later;
        return QObject::event(event);
    }

    int later = 0;
};

} // namespace

class ErrorReportTest : public QObject {
    Q_OBJECT

private slots:
    void handleEventShowsTheBoxAndReturns_data();
    void handleEventShowsTheBoxAndReturns();
    void anotherHandlersExceptionEndsInTheBoxAndEventsGoOn();
};

// A handler's exception never leaves handleEvent(), which the toolkit's
// code around every handler relies on.
static_assert(noexcept(handleEvent([] {})), "handleEvent() lets no exception out");

void ErrorReportTest::handleEventShowsTheBoxAndReturns_data()
{
    QTest::addColumn<bool>("portAccess");
    QTest::addColumn<QString>("details");
    QTest::newRow("a refused reading, with its reason") << true << QStringLiteral("la raison");
    QTest::newRow("any other failure") << false << QString();
}

void ErrorReportTest::handleEventShowsTheBoxAndReturns()
{
    QFETCH(bool, portAccess);
    QFETCH(QString, details);
    ErrorBox seen;
    closeErrorBoxWhenShown(seen);

    handleEvent([portAccess] {
        if (portAccess)
            throw PortAccessError("Instruction privilégiée.", "la raison");
        throw std::runtime_error("Instruction privilégiée.");
    });

    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("Instruction privilégiée."));
    QCOMPARE(seen.details, details);
    QCOMPARE(seen.icon, QMessageBox::Critical);
}

void ErrorReportTest::anotherHandlersExceptionEndsInTheBoxAndEventsGoOn()
{
    FailingReceiver receiver;
    QCoreApplication::postEvent(&receiver, new QEvent(kFailing));
    QCoreApplication::postEvent(&receiver, new QEvent(kLater));
    // Posted events come before timers: the box's own loop closes it.
    ErrorBox seen;
    closeErrorBoxWhenShown(seen);

    QCoreApplication::processEvents();

    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("Échec d'un gestionnaire."));
    QCOMPARE(receiver.later, 1);
}

LECPORT_QTEST_MAIN(ErrorReportTest)
#include "error_report_test.moc"
