// SPDX-License-Identifier: MIT
//
// Closing the window runs the application's own event loop, as the program
// does: the loop returns when the program ends.
#include "polling/port_polling.h"
#include "ui_test_support.h"
#include "window/main_window.h"

#include <QSignalSpy>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace lecport;
using namespace lecport::support;

class ClosingTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingWhileIdleEndsTheProgram_data();
    void closingWhileIdleEndsTheProgram();
    void closingAfterARefusedReadingEndsTheProgram();
    void closingDuringAReadingWaitsForStop_data();
    void closingDuringAReadingWaitsForStop();

private:
    QToolButton* button(const char* name) const { return control<QToolButton>(window_->form, name); }

    // Asks the window to close, as the window manager or Ctrl+Q does.
    void askToClose(const QString& how)
    {
        if (how == "Ctrl+Q")
            QTest::keyClick(&window_->form, Qt::Key_Q, Qt::ControlModifier);
        else
            window_->form.close();
    }
    static void closeRequests()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window manager") << QStringLiteral("close");
        QTest::newRow("Ctrl+Q") << QStringLiteral("Ctrl+Q");
    }

    std::unique_ptr<ShownWindow> window_;
};

// Runs the application's event loop, as the program does, for a bounded
// time: a program that does not end fails the test instead of hanging it.
// The bound is far beyond what a run takes, and no test is about time.
bool programEnds()
{
    constexpr std::chrono::seconds kBound{30};
    bool ended = true;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [&ended] {
        ended = false;
        QCoreApplication::exit();
    });
    watchdog.start(kBound);
    QApplication::exec();
    return ended;
}

void ClosingTest::init()
{
    window_ = std::make_unique<ShownWindow>();
    QVERIFY(QTest::qWaitForWindowExposed(&window_->form));
}

void ClosingTest::cleanup()
{
    window_.reset();
}

void ClosingTest::closingWhileIdleEndsTheProgram_data()
{
    closeRequests();
}

void ClosingTest::closingWhileIdleEndsTheProgram()
{
    QFETCH(QString, how);
    QSignalSpy ending(qApp, &QCoreApplication::aboutToQuit);
    bool ignored = false;
    QTimer::singleShot(0, &window_->form, [&] {
        askToClose(how);
        // Runs only if the request was not carried out: ends the loop anyway.
        QTimer::singleShot(0, qApp, [&] {
            ignored = window_->form.isVisible();
            if (ignored)
                QCoreApplication::exit();
        });
    });

    QVERIFY2(programEnds(), "the event loop ran on after the close request");
    QVERIFY(!ignored);
    QCOMPARE(ending.count(), 1);
    QVERIFY(!window_->form.isVisible());
}

// The refused reading's handler has returned once its box is dismissed: a
// close is no longer one that arrives during a reading.
void ClosingTest::closingAfterARefusedReadingEndsTheProgram()
{
    window_->bus.failAccess(1, "refused");
    ErrorBox seen;
    bool closeDeferred = false;
    QSignalSpy ending(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, &window_->form, [&] {
        pickEntry(control<QComboBox>(window_->form, "Port"), 1);
        closeErrorBoxWhenShown(seen);
        click(button("gobtn"));
        window_->form.close();
        // Runs only if the close was put off: ends the loop all the same.
        QTimer::singleShot(0, qApp, [&] {
            closeDeferred = window_->form.isVisible();
            if (closeDeferred)
                QCoreApplication::exit(); // quit() would ask the window to close again
        });
    });

    QVERIFY2(programEnds(), "the event loop ran on after the close request");
    QVERIFY(seen.shown);
    QVERIFY(!closeDeferred);
    QCOMPARE(ending.count(), 1);
    QVERIFY(!window_->form.isVisible());
}

void ClosingTest::closingDuringAReadingWaitsForStop_data()
{
    QTest::addColumn<bool>("nested");
    QTest::addColumn<QString>("how");
    QTest::newRow("one reading") << false << QStringLiteral("close");
    QTest::newRow("nested readings") << true << QStringLiteral("close");
    QTest::newRow("one reading, Ctrl+Q") << false << QStringLiteral("Ctrl+Q");
}

void ClosingTest::closingDuringAReadingWaitsForStop()
{
    QFETCH(bool, nested);
    QFETCH(QString, how);
    window_->bus.script(0x0241, {0x41});
    ReadScript script(window_->bus, 0x0241, button("stopbtn"));
    if (nested)
        script.at(3, [this] { clickDuringReading(button("gobtn")); });
    script.at(5, [this, how] { QTimer::singleShot(0, &window_->form, [this, how] { askToClose(how); }); });
    bool visibleAfterClose = false;
    std::size_t readsAtStop = 0;
    script.at(40, [&] {
        visibleAfterClose = window_->form.isVisible();
        readsAtStop = script.reads();
        clickDuringReading(button("stopbtn"));
    });
    QSignalSpy ending(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, &window_->form, [this] {
        pickEntry(control<QComboBox>(window_->form, "Port"), 1);
        // The list took the focus; the window has it back by the close.
        window_->form.activateWindow();
        click(button("gobtn"));
    });

    QVERIFY2(programEnds(), "the program did not end when stop followed the close request");
    QVERIFY(!script.ranAway());
    QVERIFY(visibleAfterClose);
    QCOMPARE(script.reads(), readsAtStop + (nested ? 2 : 1)); // each loop's last pass
    QCOMPARE(ending.count(), 1);
    QVERIFY(!window_->form.isVisible());
}

LECPORT_QTEST_MAIN(ClosingTest)
#include "closing_test.moc"
