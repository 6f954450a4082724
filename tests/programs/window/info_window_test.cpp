// SPDX-License-Identifier: MIT
#include "polling/port_polling.h"
#include "ui_test_support.h"
#include "window/info.h"
#include "window/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <memory>

using namespace lecport;
using namespace lecport::support;

// Opens the credits window from a shown main window and checks its layout, its modality and its
// effect on a running reading. init() builds a new pair of windows for each test row and connects
// the main window's request signal to exec(), so a click on the label stays inside the dialog's
// own event loop until the dialog closes. Whatever must happen while it is open is therefore
// queued on a zero timer before that click. The accesses recorded by the bus show whether a
// reading went on meanwhile.
class InfoWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void laidOutAsACreditsWindow();
    void infoOpensTheSameWindowModally_data();
    void infoOpensTheSameWindowModally();
    void readingWaitsWhileInfoIsOpen();

private:
    QWidget* label() const { return control<QLabel>(window_->form, "Label8"); }
    QToolButton* button(const char* name) const { return control<QToolButton>(window_->form, name); }
    QTextEdit* memo() const { return control<QTextEdit>(*form3_, "Memo1"); }
    QPushButton* ok() const { return control<QPushButton>(*form3_, "BitBtn1"); }

    std::unique_ptr<ShownWindow> window_;
    std::unique_ptr<TForm3> form3_;
};

void InfoWindowTest::init()
{
    window_ = std::make_unique<ShownWindow>();
    form3_ = std::make_unique<TForm3>();
    connect(&window_->form, &TForm1::infoRequested, form3_.get(), &TForm3::exec);
    QVERIFY(QTest::qWaitForWindowExposed(&window_->form));
}

void InfoWindowTest::cleanup()
{
    // The dialog goes first, which also drops its connection to the main window's signal: nothing
    // can call a destroyed dialog while the main window is torn down.
    form3_.reset();
    window_.reset();
}

void InfoWindowTest::laidOutAsACreditsWindow()
{
    QVERIFY(!form3_->isVisible());
    QCOMPARE(form3_->windowTitle(), QStringLiteral("Info"));
    QCOMPARE(form3_->size(), QSize(197, 52));
    QCOMPARE(form3_->pos(), QPoint(263, 240));
    QCOMPARE(memo()->geometry(), form3_->rect());
    QVERIFY(memo()->isReadOnly());
    QCOMPARE(memo()->palette().color(QPalette::Base), QColor(0x00, 0x80, 0x80));
    QCOMPARE(memo()->document()->blockCount(), 3);
    for (QTextBlock line = memo()->document()->begin(); line.isValid(); line = line.next()) {
        QVERIFY(!line.text().isEmpty());
        // alignment() may carry vertical flags as well, so only the horizontal part is compared.
        QCOMPARE(line.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
    // 136 + 51 = 187 and 32 + 15 = 47: the button lies inside the 197 by 52 window, over the memo
    // that fills it.
    QCOMPARE(ok()->geometry(), QRect(136, 32, 51, 15));
    QCOMPARE(ok()->text(), QStringLiteral("OK"));
    QVERIFY(!ok()->icon().isNull());
    QVERIFY(ok()->isDefault());
    // Created after the memo, so it lies over it.
    const QObjectList stack = form3_->children();
    QVERIFY(stack.indexOf(ok()) > stack.indexOf(memo()));

    form3_->show(); // a hidden window is laid out only once shown
    QVERIFY(QTest::qWaitForWindowExposed(form3_.get()));
    form3_->resize(300, 120);
    QCOMPARE(memo()->geometry(), QRect(0, 0, 300, 120));
    QCOMPARE(ok()->pos(), QPoint(136, 32));
    form3_->hide();
}

void InfoWindowTest::infoOpensTheSameWindowModally_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << false << int(QDialog::Accepted);
    QTest::newRow("close box") << true << int(QDialog::Rejected);
}

void InfoWindowTest::infoOpensTheSameWindowModally()
{
    QFETCH(bool, closeBox);
    QFETCH(int, result);
    QSignalSpy finished(form3_.get(), &QDialog::finished);
    const QString credits = memo()->toPlainText();

    // The second showing proves that closing only hides the dialog: the same object opens again
    // with its credits intact, and finished() has then been sent twice.
    for (int showing = 1; showing <= 2; ++showing) {
        bool modal = false;
        QString shownCredits;
        // Must be queued before the label is clicked, since that click returns only once the
        // dialog has closed. The locals captured by reference are still alive for the same reason.
        QTimer::singleShot(0, form3_.get(), [&] {
            modal = QApplication::activeModalWidget() == form3_.get() && form3_->isVisible();
            shownCredits = memo()->toPlainText();
            click(button("gobtn")); // the main window is blocked: nothing happens
            if (closeBox)
                form3_->close();
            else
                click(ok());
        });

        click(label());

        QVERIFY(modal);
        QCOMPARE(shownCredits, credits);
        QVERIFY(!form3_->isVisible());
        // Had the click got through, "lecture" would be down: with no entry chosen it stays
        // pressed and reads nothing.
        QVERIFY(!button("gobtn")->isChecked());
        QCOMPARE(finished.count(), showing);
        QCOMPARE(finished.last().at(0).toInt(), result);
    }
    QVERIFY(window_->bus.accesses().empty());
}

void InfoWindowTest::readingWaitsWhileInfoIsOpen()
{
    window_->bus.script(0x0241, {0x41});
    ReadScript script(window_->bus, 0x0241, button("stopbtn"));
    std::size_t accessesAtOpen = 0;
    std::size_t accessesAtClose = 0;
    script.at(5, [&] {
        QTimer::singleShot(0, label(), [&] {
            // Runs inside the dialog's own loop, once it is up.
            QTimer::singleShot(0, form3_.get(), [&] {
                accessesAtOpen = window_->bus.accesses().size();
                // The reading's loop is suspended beneath the dialog's on the call stack, so
                // however many events are handled here, it cannot make another access until the
                // dialog returns.
                for (int i = 0; i < 100; ++i)
                    QCoreApplication::processEvents();
                accessesAtClose = window_->bus.accesses().size();
                click(ok());
            });
            click(label());
        });
    });
    script.at(15, [this] { clickDuringReading(button("stopbtn")); });
    pickEntry(control<QComboBox>(window_->form, "Port"), 1);

    click(button("gobtn"));

    QVERIFY(!script.ranAway());
    QVERIFY(accessesAtOpen > 0);
    QCOMPARE(accessesAtClose, accessesAtOpen);
    QCOMPARE(script.reads(), std::size_t{16}); // resumed after the dialog, stopped at 15
}

LECPORT_QTEST_MAIN(InfoWindowTest)
#include "info_window_test.moc"
