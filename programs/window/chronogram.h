// SPDX-License-Identifier: MIT
#pragma once

#include "record/history.h"
#include "record/merged_changes.h"
#include "record/trigger_marks.h"
#include "record/writers.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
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

// The chronogram's window, beside the main one: the history drawn (or a
// bench's two, a port each), and
// what works it, from the mouse and the keyboard alike. Closing it hides
// it; the history stays. It rolls, the newest time at the right, while a
// reading runs and it is not paused; it repaints at most every other frame
// of the display, and only when something new came. A trigger, as the
// watch's --trigger takes it, marks each change where it fires and, armed,
// stops the roll there, as a scope does: « normal » arms again as the roll
// goes on, « unique » only when "Réarmer" is pressed.
class ChronogramWindow final : public QWidget {
    Q_OBJECT

public:
    ChronogramWindow(record::PortHistories histories, record::WallTime runStart, QWidget* parent = nullptr);
    ~ChronogramWindow() override;

    ChronogramView& view() { return *view_; }
    bool paused() const;

    // Brings it up, beside the main window where the screen has room for
    // it and within the screen in any case, or to the front.
    void showBeside(const QWidget& main);
    void setPaused(bool paused);

    // The trigger's marks, where a condition is set.
    const record::TriggerMarks* triggerMarks() const { return marks_ ? &*marks_ : nullptr; }
    // The trigger the roll stopped at, while it stays stopped there.
    std::optional<std::int64_t> stoppedAtTrigger() const { return stoppedAt_; }

    // Writes the history to the file, in the format its suffix names:
    // through the writers of lecport --watch, or PNG as it is drawn; readable by its owner only where
    // a reading of the keyboard is in it. Throws a French
    // std::runtime_error where it cannot; an existing file is replaced only
    // once the new one is whole. Stopped at a trigger, only what the view
    // shows around it, from the value held at its left edge; a trigger's
    // changes are marked as the watch marks them.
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
    // What a save holds: the whole history, or what the view shows around
    // the trigger it stopped at; the changes, times since its start.
    struct SavedRange {
        std::int64_t from;
        std::int64_t to;
    };
    SavedRange savedRange() const;
    std::vector<record::Change> saved(const SavedRange& range) const;
    void setCondition(const QString& condition);
    void arm();
    void stopAt(const record::TriggerMarks::Mark& mark);
    void say(const QString& status);

    record::PortHistories histories_;
    record::WallTime runStart_;
    ChronogramView* view_;
    QToolButton* pause_;
    QScrollBar* scrollBar_;
    QTimer* frames_;
    std::uint64_t drawnRevision_ = 0; // of the histories, summed
    bool scrolling_ = false;
    QLineEdit* condition_;
    QComboBox* mode_;
    QLabel* triggerStatus_;
    std::optional<record::TriggerMarks> marks_;
    bool armed_ = false;
    std::optional<std::int64_t> stoppedAt_;
};

} // namespace lecport
