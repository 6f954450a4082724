// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_view.h"
#include "record/history.h"

#include <QWidget>

#include <chrono>
#include <memory>

class QLineEdit;

namespace Ui {
class TForm1;
}

namespace lecport {

class ChronogramWindow;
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

    // What the window's readings showed this run, for the chronogram.
    const record::History& history() const { return history_; }
    // The chronogram's window, once it was opened.
    ChronogramWindow* chronogram() const { return chronogram_.get(); }

signals:
    // The "i" label was clicked.
    void infoRequested();
    // The benches' label, or its keys.
    void benchesRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void gobtnClick();
    void stopbtnClick();
    void PortChange();
    void Label8Click();
    void Label9Click();
    std::chrono::nanoseconds sinceRunStart() const { return std::chrono::steady_clock::now() - runStart_; }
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
    std::chrono::steady_clock::time_point runStart_ = std::chrono::steady_clock::now();
    record::WallTime runStartWall_ = std::chrono::system_clock::now();
    record::History history_;
    std::unique_ptr<ChronogramWindow> chronogram_;
};

} // namespace lecport
