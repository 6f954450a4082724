// SPDX-License-Identifier: MIT
#pragma once

#include "record/history.h"
#include "record/merged_changes.h"
#include "record/trace_columns.h"
#include "record/trigger_marks.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace lecport {

// The history drawn over time: a row of the readings, each named by its
// port, gaps where none ran; the port's eight lines, bit 7 at the top, as
// traces; a bus row with the byte in hexadecimal at each change; below,
// the same of a second port, where there is one; a time axis in time of
// day. Blind intervals are hatched, the start of what is
// kept after older changes went is marked, a cursor follows the mouse and
// two markers give the time between two edges; a trigger's marks are
// lines across. What to draw, thinned to
// the pixel columns, comes from record/trace_columns.h and the axis' ticks
// from record/time_ticks.h: the view paints them.
class ChronogramView final : public QWidget {
    Q_OBJECT

public:
    // Where things are, for the painting and for whoever looks at it.
    static constexpr int kNamesWidth = 48;
    static constexpr int kReadingsHeight = 18;
    static constexpr int kRowHeight = 22;
    static constexpr int kLevelMargin = 5;
    static constexpr int kAxisHeight = 24;
    static inline const QColor kTraceColor{0, 110, 0};
    static inline const QColor kBlindColor{200, 0, 0};
    static inline const QColor kHistoryStartColor{230, 120, 0};
    static inline const QColor kBackground{255, 255, 255};
    static inline const QColor kTriggerColor{170, 0, 170};

    ChronogramView(record::PortHistories histories, record::WallTime runStart, QWidget* parent = nullptr);

    // What a hatched interval means, for its tooltip here and elsewhere.
    static QString blindText(const record::History::Blind& blind);

    int xAt(std::int64_t at) const;
    std::int64_t timeAt(int x) const;
    // A port's block of rows, 0 or 1: bit 7's row first, then its bus.
    int blocks() const { return second_ ? 2 : 1; }
    int traceTop(int bit, int block = 0) const { return kReadingsHeight + (block * 9 + 7 - bit) * kRowHeight; }
    int highY(int bit, int block = 0) const { return traceTop(bit, block) + kLevelMargin; }
    int lowY(int bit, int block = 0) const { return traceTop(bit, block) + kRowHeight - kLevelMargin; }
    int busTop(int block = 0) const { return traceTop(0, block) + kRowHeight; }
    int axisTop() const { return busTop(blocks() - 1) + kRowHeight; }
    int plotWidth() const { return width() - kNamesWidth; }

    // The times shown, nanoseconds since the run's start.
    std::int64_t start() const { return start_; }
    std::int64_t span() const { return span_; }
    void setRange(std::int64_t start, std::int64_t span);
    // While it follows, the latest time is at the right edge.
    bool following() const { return following_; }
    void setFollowing(bool following);
    void followLatest();

    // Narrower (a factor below 1) or wider, around the time at x, or the
    // middle; scroll moves by a part of the span. Both stop following.
    void zoom(double factor, std::optional<int> aroundX = std::nullopt);
    void scroll(double spans);
    void showStart();

    // A trigger's marks to draw, a line at each; none: no trigger is set.
    void setTriggerMarks(const record::TriggerMarks* marks);

    // The markers' times, where set: the edges nearest where they were put.
    std::optional<std::int64_t> markerA() const { return markerA_; }
    std::optional<std::int64_t> markerB() const { return markerB_; }

signals:
    void rangeChanged();
    void followingChanged(bool following);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    record::PixelScale scale() const;
    void paintReadings(QPainter& painter) const;
    void paintTraces(QPainter& painter, const record::History& history, int block) const;
    void paintAxis(QPainter& painter) const;
    void paintBlinds(QPainter& painter, const record::History& history, int block) const;
    void paintHistoryStart(QPainter& painter, const record::History& history, int block) const;
    void paintTriggerMarks(QPainter& painter) const;
    void paintCursorAndMarkers(QPainter& painter) const;
    const record::History& historyOf(int block) const { return block == 0 ? history_ : *second_; }
    std::int64_t nearestEdge(int x) const;
    QString timeOfDay(std::int64_t at, bool microseconds) const;
    const record::History::Blind* blindAt(QPoint point) const;

    const record::History& history_;
    const record::History* second_;
    record::WallTime runStart_;
    std::int64_t start_ = 0;
    std::int64_t span_;
    bool following_ = true;
    std::optional<int> cursorX_;
    std::optional<std::int64_t> markerA_;
    std::optional<std::int64_t> markerB_;
    const record::TriggerMarks* triggerMarks_ = nullptr;
};

} // namespace lecport
