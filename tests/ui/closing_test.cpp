// SPDX-License-Identifier: MIT
//
// Closing the window runs the application's own event loop, as the program
// does: the loop returns when the program ends.
#include "main_window.h"
#include "polling/port_polling.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QToolButton>

#include <memory>

using namespace lecport;
using namespace lecport::testing;

// Checks that closing the main window ends the event loop, directly when idle and only after the
// stop button when a reading is under way. Each test gets a fresh bus, polling and form from
// init(), and cleanup() destroys them. The close is posted through a zero timer, so it happens
// inside QApplication::exec(), while a spy on aboutToQuit counts the endings.
class ClosingTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingWhileIdleEndsTheProgram();
    void closingDuringAReadingWaitsForStop_data();
    void closingDuringAReadingWaitsForStop();

private:
    QToolButton* button(const char* name) const
    {
        return form_->findChild<QToolButton*>(QString::fromLatin1(name));
    }

    std::unique_ptr<FakeBus> bus_;
    std::unique_ptr<PortPolling> polling_;
    std::unique_ptr<TForm1> form_;
};

void ClosingTest::init()
{
    bus_ = std::make_unique<FakeBus>();
    polling_ = std::make_unique<PortPolling>(*bus_);
    form_ = std::make_unique<TForm1>(*polling_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void ClosingTest::cleanup()
{
    // The reverse of init(): the form was built on the polling and the polling on the bus, so each
    // goes before what it was given.
    form_.reset();
    polling_.reset();
    bus_.reset();
}

void ClosingTest::closingWhileIdleEndsTheProgram()
{
    QSignalSpy ending(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, form_.get(), [this] { form_->close(); });

    QApplication::exec();

    QCOMPARE(ending.count(), 1);
    QVERIFY(!form_->isVisible());
}

void ClosingTest::closingDuringAReadingWaitsForStop_data()
{
    QTest::addColumn<bool>("nested");
    QTest::newRow("one reading") << false;
    QTest::newRow("nested readings") << true;
}

void ClosingTest::closingDuringAReadingWaitsForStop()
{
    QFETCH(bool, nested);
    bus_->script(0x0241, {0x41});
    ReadScript script(*bus_, 0x0241, button("stopbtn"));
    if (nested)
        script.at(3, [this] { clickDuringReading(button("gobtn")); });
    // Posting the close lets this read return first; the window gets it when events are next
    // processed.
    script.at(5, [this] { QTimer::singleShot(0, form_.get(), [this] { form_->close(); }); });
    bool visibleAfterClose = false;
    std::size_t readsAtStop = 0;
    // Well after the close posted at 5, the window must still be showing. The count is taken
    // before the stop click, as the base for the comparison at the end.
    script.at(40, [&] {
        visibleAfterClose = form_->isVisible();
        readsAtStop = script.reads();
        clickDuringReading(button("stopbtn"));
    });
    QSignalSpy ending(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, form_.get(), [this] {
        pickEntry(form_->findChild<QComboBox*>(QStringLiteral("Port")), 1);
        click(button("gobtn"));
    });

    QApplication::exec();

    QVERIFY(!script.ranAway());
    QVERIFY(visibleAfterClose);
    QCOMPARE(script.reads(), readsAtStop + (nested ? 2 : 1)); // each loop's last pass
    QCOMPARE(ending.count(), 1);
    QVERIFY(!form_->isVisible());
}

LECPORT_QTEST_MAIN(ClosingTest)
#include "closing_test.moc"
