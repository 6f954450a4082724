// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_view.h"

#include <QWidget>

#include <memory>

class QLineEdit;

namespace Ui {
class TForm1;
}

namespace lecport {

class PortPolling;

// The main window: the port selector and its address on the left, the
// "lecture"/"stop" pair and the byte in four forms on the right. It is the
// polling logic's view; the polling object, and through it the bus, come
// from whoever creates the window.
class TForm1 final : public QWidget, private PortView {
    Q_OBJECT

public:
    explicit TForm1(PortPolling& polling, QWidget* parent = nullptr);
    ~TForm1() override;

signals:
    // The "i" label was clicked.
    void infoRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void gobtnClick();
    void stopbtnClick();
    void PortChange();
    void Label8Click();
    void selectEntryMatching(const QString& typed);

    int selectorIndex() const override;
    void setSelectorEnabled(bool enabled) override;
    void setDecimalText(const DisplayText& text) override;
    void setCharacterText(const DisplayText& text) override;
    void setBinaryText(const DisplayText& text) override;
    void setHexText(const DisplayText& text) override;
    void setAddressText(const DisplayText& text) override;
    void showStopPosition() override;
    void processWaitingEvents() override;

    static void setField(QLineEdit* field, const DisplayText& text);

    std::unique_ptr<Ui::TForm1> ui_;
    PortPolling& polling_;
    // A close asked for during a reading waits until the outermost has ended.
    bool closePending_ = false;
};

} // namespace lecport
