// SPDX-License-Identifier: MIT
#pragma once

#include "record/history.h"
#include "record/writers.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cstdint>

class QLabel;
class QScrollBar;
class QTimer;
class QToolButton;

namespace lecport {

class ChronogramView;

// Where a window of that size goes beside the main window's frame: to its
// right, or its left, where the screen's area has room; otherwise as near
// as the area allows, over it; never beyond the area. The frame's margins
// are the window system's; the place is the frame's, the size the window's.
QRect placedBeside(const QRect& mainFrame, const QMargins& frame, QSize size, const QRect& area);

// The chronogram's window, beside the main one: the history drawn, and
// what works it, from the mouse and the keyboard alike. Closing it hides
// it; the history stays. It rolls, the newest time at the right, while a
// reading runs and it is not paused; it repaints at most every other frame
// of the display, and only when something new came.
class ChronogramWindow final : public QWidget {
    Q_OBJECT

public:
    ChronogramWindow(const record::History& history, record::WallTime runStart, QWidget* parent = nullptr);
    ~ChronogramWindow() override;

    ChronogramView& view() { return *view_; }
    bool paused() const;

    // Brings it up, beside the main window where the screen has room for
    // it and within the screen in any case, or to the front.
    void showBeside(const QWidget& main);
    void setPaused(bool paused);

    // Writes the history to the file, in the format its suffix names:
    // through the writers of lecport --watch, or PNG as it is drawn; readable by its owner only where
    // a reading of the keyboard is in it. Throws a French
    // std::runtime_error where it cannot; an existing file is replaced only
    // once the new one is whole.
    void saveTo(const QString& path) const;
    // Asks where, confirming the replacement of a file that exists, then
    // saves; a failure is told in a box, and the history stays.
    void saveAs();
    // What the save dialog offers: the default format first, then every
    // other format of the table a dialog may offer, then the picture.
    static QStringList saveFilters();

private:
    void placeBeside(const QWidget& main);
    void onFrame();
    // The scroll bar's 0 and its step, in nanoseconds, and how many steps
    // it has.
    struct ScrollScale {
        std::int64_t first;
        std::int64_t step;
        int steps;
    };
    ScrollScale scrollScale() const;
    void updateScrollBar();
    void scrolledTo(int value);

    const record::History& history_;
    record::WallTime runStart_;
    ChronogramView* view_;
    QToolButton* pause_;
    QScrollBar* scrollBar_;
    QTimer* frames_;
    std::uint64_t drawnRevision_ = 0;
    bool scrolling_ = false;
};

} // namespace lecport
