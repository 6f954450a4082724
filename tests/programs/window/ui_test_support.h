// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_polling.h"
#include "support/fake_bus.h"
#include "window/application.h"
#include "window/main_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <map>

// A Qt Test main on the program's own application object, so that the
// tests see the toolkit texts and the safety net the program has.
#define LECPORT_QTEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        lecport::Application application(argc, argv);                                                                  \
        TestClass test;                                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

namespace lecport::support {

// The control of that object name in root. A missing one ends the run: no
// later step of the test would mean anything.
template <typename Widget> Widget* control(const QWidget& root, const char* name)
{
    auto* widget = root.findChild<Widget*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no control named %s", name);
    return widget;
}

// A click through the widget's window, as the window system delivers it: a
// window blocked by a modal one never sees it.
inline void click(QWidget* widget)
{
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

// A click that arrives while a reading runs: it is handled by the event
// processing of the reading's next pass, as a user's click would be.
inline void clickDuringReading(QWidget* widget)
{
    QTimer::singleShot(0, widget, [widget] { click(widget); });
}

// Picks an entry of the selector from its drop-down list with the keyboard,
// as a user does after opening the list.
inline void pickEntry(QComboBox* selector, int index)
{
    selector->showPopup();
    QAbstractItemView* list = selector->view();
    list->setCurrentIndex(list->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
}

struct ErrorBox {
    bool shown = false;
    QString title;
    QString text;
    QString details;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The button that shows the details: the toolkit's own text.
    QString detailsButton;
};

// Reads the error box once it is up, then closes it as the user would.
inline void closeErrorBoxWhenShown(ErrorBox& seen)
{
    QTimer::singleShot(0, qApp, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {true, box->windowTitle(), box->text(), box->detailedText(), box->icon(), {}};
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                seen.detailsButton = button->text();
        click(box->button(QMessageBox::Ok));
    });
}

// The main window as the program has it, on a fake bus. Shown at once;
// a test waits for it to be exposed before clicking.
struct ShownWindow {
    FakeBus bus;
    PortPolling polling{bus};
    TForm1 form{polling};

    ShownWindow() { form.show(); }
};

// Actions run after a given read of one port, counted from 1; readings that
// run away are stopped so that a failing test ends instead of hanging.
class ReadScript {
public:
    static constexpr std::size_t kRunawayReads = 10000;

    ReadScript(FakeBus& bus, PortAddress port, QWidget* stopButton)
    {
        bus.afterAccess = [this, port, stopButton](const BusAccess& access) {
            if (access.kind != BusAccess::Kind::Read || access.address != port)
                return;
            ++reads_;
            if (const auto action = actions_.find(reads_); action != actions_.end())
                action->second();
            if (reads_ == kRunawayReads) {
                ranAway_ = true;
                clickDuringReading(stopButton);
            }
        };
    }

    void at(std::size_t read, std::function<void()> action) { actions_[read] = std::move(action); }

    std::size_t reads() const { return reads_; }
    bool ranAway() const { return ranAway_; }

private:
    std::map<std::size_t, std::function<void()>> actions_;
    std::size_t reads_ = 0;
    bool ranAway_ = false;
};

} // namespace lecport::support
