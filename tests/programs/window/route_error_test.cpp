// SPDX-License-Identifier: MIT
//
// A setting that cannot be used never keeps the window from opening: the
// first reading of port B or C ends with its box, which says where and
// what is accepted, and "Clavier" still reads.
#include "polling/port_polling.h"
#include "port/port_table.h"
#include "settings/routed_bus.h"
#include "support/fake_comedi.h"
#include "support/fake_input.h"
#include "ui_test_support.h"
#include "window/main_window.h"

#include <QLineEdit>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

using namespace lecport;
using namespace lecport::support;

// Drives one window through two readings over a routed bus whose first route is invalid and whose
// second is direct. The first reading must end in an error box without touching the fake bus. The
// second takes scripted bytes from that bus until a stop click ends it.
class RouteErrorTest : public QObject {
    Q_OBJECT

private slots:
    void badSettingEndsThe8255sReadingAndClavierStillReads();
};

void RouteErrorTest::badSettingEndsThe8255sReadingAndClavierStillReads()
{
    const std::string reason = "/etc/lecport.conf, ligne 3 : « comedi0 » n'est pas une valeur de « 8255 ».";
    FakeBus direct;
    std::vector<std::string> calls;
    FakeComedi comedilib(calls);
    FakeInput inputs(calls);
    settings::RoutedBus routed({settings::InvalidRoute{reason}, settings::DirectRoute{}}, {direct, comedilib, inputs});
    PortPolling polling(routed.bus());
    TForm1 form(polling);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* selector = control<QComboBox>(form, "Port");
    auto* lecture = control<QToolButton>(form, "gobtn");

    pickEntry(selector, 1);
    ErrorBox seen;
    // Set up before the click, because the checks right after it expect the box to have come and
    // gone by then.
    closeErrorBoxWhenShown(seen);
    click(lecture);

    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("Réglage du 8255 invalide."));
    QCOMPARE(seen.details, QString::fromStdString(reason));
    QVERIFY(selector->isEnabled());
    // The invalid route does not fall back to direct port access.
    QVERIFY(direct.accesses().empty());

    direct.script(kKeyboardStatus, {0x00});
    direct.script(kKeyboardData, {0x1C});
    ReadScript script(direct, kKeyboardData, control<QToolButton>(form, "stopbtn"));
    // The stop click is scheduled ahead, since the click below returns only once the reading has
    // ended.
    script.at(3, [&form] { clickDuringReading(control<QToolButton>(form, "stopbtn")); });
    pickEntry(selector, 0);
    click(lecture);

    QVERIFY(!script.ranAway());
    QCOMPARE(control<QLineEdit>(form, "Bs16")->text(), QStringLiteral("1C"));
    // Both fakes write to this one log, so it covers both readings.
    QVERIFY(calls.empty());
}

LECPORT_QTEST_MAIN(RouteErrorTest)
#include "route_error_test.moc"
