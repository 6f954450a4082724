// SPDX-License-Identifier: MIT
//
// The window against the real port instructions. The test drops root
// before anything else so that every access is refused wherever it runs,
// as it is for a user without the right.
#include "direct/direct_bus.h"
#include "polling/port_polling.h"
#include "support/unprivileged.h"
#include "ui_test_support.h"
#include "window/main_window.h"

#include <QLineEdit>
#include <QToolButton>

#include <cstdio>
#include <memory>

using namespace lecport;
using namespace lecport::support;

class RefusedAccessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedReadingShowsTheErrorBox_data();
    void refusedReadingShowsTheErrorBox();

private:
    template <typename Widget> Widget* control(const char* name) const
    {
        return support::control<Widget>(*form_, name);
    }

    HardwareBus bus_;
    PortPolling polling_{bus_};
    std::unique_ptr<TForm1> form_;
};

void RefusedAccessTest::initTestCase()
{
    // One window for every row: each row also shows that the program goes on
    // after the previous one's error.
    form_ = std::make_unique<TForm1>(polling_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void RefusedAccessTest::refusedReadingShowsTheErrorBox_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("refusedPort");
    // Ports B and C start with the mode word: that first access is refused.
    QTest::newRow("Port B") << 1 << "241H"
                            << "0x0243";
    QTest::newRow("Clavier") << 0 << "60H"
                             << "0x0060";
    QTest::newRow("Port C") << 2 << "242H"
                            << "0x0243";
    QTest::newRow("Port B again") << 1 << "241H"
                                  << "0x0243";
}

void RefusedAccessTest::refusedReadingShowsTheErrorBox()
{
    QFETCH(int, entry);
    QFETCH(QString, address);
    QFETCH(QString, refusedPort);
    auto* selector = control<QComboBox>("Port");
    pickEntry(selector, entry);
    QCOMPARE(control<QLineEdit>("TAdresse")->text(), address);
    ErrorBox seen;
    closeErrorBoxWhenShown(seen);

    click(control<QToolButton>("gobtn"));

    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("Instruction privilégiée."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, QCoreApplication::applicationName());
    QVERIFY2(seen.details.contains(refusedPort), qPrintable(seen.details));
    // The toolkit's texts in French too: scripts/install-deps.sh provides
    // them, so a missing translation fails here.
    QCOMPARE(seen.detailsButton, QStringLiteral("Montrer les détails..."));
    QVERIFY(selector->isEnabled());
    QVERIFY(control<QToolButton>("gobtn")->isChecked()); // left as it was at the fault
    QCOMPARE(control<QLineEdit>("Bs10")->text(), QStringLiteral("Bs10"));
    QVERIFY(!QApplication::activeModalWidget());
}

int main(int argc, char* argv[])
{
    if (!lecport::support::dropRoot()) {
        std::perror("could not drop root");
        return 1;
    }
    lecport::Application application(argc, argv);
    RefusedAccessTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "refused_access_test.moc"
