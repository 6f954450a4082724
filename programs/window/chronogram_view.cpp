// SPDX-License-Identifier: MIT
#include "chronogram_view.h"

#include "port/port_table.h"
#include "port/renderings.h"
#include "record/time_ticks.h"
#include "record/trace_columns.h"
#include "record/writers.h"
#include "window_font.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace lecport {

namespace {

using namespace std::chrono;

// Times in this view are whole nanoseconds since the run's start, so each unit is written as its
// count of nanoseconds.
constexpr std::int64_t kMicrosecond = 1'000;
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// The limits zoom() and setRange() clamp the span to: 10'000 ns at the narrowest, 86'400 s at the
// widest.
constexpr std::int64_t kNarrowest = 10 * kMicrosecond;
constexpr std::int64_t kWidest = 24LL * 3600 * kSecond;
constexpr std::int64_t kFirstSpan = 2 * kSecond;
// A marker snaps to an edge this close, in pixels.
constexpr int kSnap = 6;
const QColor kBusColor{0, 60, 160};
const QColor kReadingColor{200, 240, 240};
const QColor kGridColor{225, 225, 225};
const QColor kCursorColor{120, 120, 120};
const QColor kMarkerColor{160, 0, 160};

// The byte a running reading's port held at that time.
std::optional<PortValue> valueAt(const record::History& history, std::int64_t at)
{
    // Searched from the newest back, so the first reading that began at or before the time is the
    // right one; this needs the readings kept in order of their start.
    const auto& readings = history.readings();
    const auto reading =
        std::find_if(readings.rbegin(), readings.rend(), [at](const auto& candidate) { return candidate.start <= at; });
    // The end counts as part of the reading: a time equal to endOf() still has a value, a time
    // past it falls in a gap.
    if (reading == readings.rend() || at > history.endOf(*reading))
        return std::nullopt;
    // Asking for at + 1 gives the index of the first change strictly later, so the one before it
    // is the value in force. With changes at 100 and 200, a time of 200 gives index 2, and entry
    // 1, the change at 200 itself, is taken.
    const std::size_t after = history.firstAtOrAfter(at + 1);
    // With index 0 there is no earlier change to step back to. A change from before this reading's
    // start belongs to an earlier reading, perhaps of another port, so its byte is not given as
    // this one's.
    if (after == 0 || history[after - 1].at < reading->start)
        return std::nullopt;
    return history[after - 1].value;
}

// The port of the reading last in view, whose lines name the traces.
int portInView(const record::History& history, std::int64_t start, std::int64_t end)
{
    // Stays -1 only when the history has no reading at all; callers test for that before they name
    // anything.
    int port = -1;
    // No early exit: the last reading that overlaps the range wins over the ones before it.
    for (const auto& reading : history.readings())
        if (history.endOf(reading) >= start && reading.start <= end)
            port = reading.port;
    // With the view on a gap, the newest reading's port is used, so the names stay while
    // scrolling.
    if (port < 0 && !history.readings().empty())
        port = history.readings().back().port;
    return port;
}

// Three decimals and a decimal comma: 1'234'567 ns gives "1,235 ms". The sign is kept, which the
// difference between two markers needs.
QString milliseconds(std::int64_t nanoseconds)
{
    return QString::number(static_cast<double>(nanoseconds) / kMillisecond, 'f', 3).replace('.', ',') + " ms";
}

} // namespace

// The histories are held by reference and pointer, not copied, so they must outlive the view. A
// null second one means a single block of rows.
ChronogramView::ChronogramView(record::PortHistories histories, record::WallTime runStart, QWidget* parent)
    : QWidget(parent)
    , history_(histories.first)
    , second_(histories.second)
    , runStart_(runStart)
    , span_(kFirstSpan)
{
    // Without tracking, Qt sends moves only while a button is held, and the cursor line would not
    // follow a free mouse.
    setMouseTracking(true);
    // axisTop() depends on second_, already set by the initialiser list: the least height is 216 +
    // 24 = 240 pixels with one block, 414 + 24 = 438 with two.
    setMinimumSize(kNamesWidth + 200, axisTop() + kAxisHeight);
    setFont(windowFont());
    setAccessibleName(QStringLiteral("Chronogramme des lignes du port"));
    // Tells Qt not to clear the widget before painting, which obliges paintEvent() to fill all of
    // it itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Built anew at each call from the current width and range, so drawing, hit tests and the thinning
// of traces share one mapping, even after a resize.
record::PixelScale ChronogramView::scale() const
{
    return {kNamesWidth, plotWidth(), start_, span_};
}

int ChronogramView::xAt(std::int64_t at) const
{
    return scale().xAt(at);
}

std::int64_t ChronogramView::timeAt(int x) const
{
    return scale().timeAt(x);
}

// The span is clamped, the start is not. Following is left as it was: a caller that moves the view
// while it follows will see the next followLatest() bring it back, which is why scroll() and
// showStart() stop following first. The signal goes out even when the range is the same.
void ChronogramView::setRange(std::int64_t start, std::int64_t span)
{
    span_ = std::clamp(span, kNarrowest, kWidest);
    start_ = start;
    update();
    emit rangeChanged();
}

void ChronogramView::setFollowing(bool following)
{
    // No signal when nothing changes, so a button tied to followingChanged() can call back here
    // without a loop.
    if (following_ == following)
        return;
    // Set before followLatest(), which does nothing unless the flag is on. When following starts,
    // rangeChanged() is therefore emitted before followingChanged().
    following_ = following;
    if (following_)
        followLatest();
    emit followingChanged(following_);
}

void ChronogramView::followLatest()
{
    // The start is worked back from the latest time of both histories. Early in a run it can be
    // negative: a latest time of 0.5 s with a span of 2 s starts the view at -1.5 s.
    if (following_)
        setRange(record::PortHistories(history_, second_).latest() - span_, span_);
}

// Keeps the time under x at the same pixel. With 800 pixels of plot showing 2 s from 10 s, a
// factor of 0.5 at 200 pixels into the plot holds 10.5 s there: the part is 0.25, the new span 1 s
// and the new start 10.25 s. While following, the latest time stays at the right edge instead, and
// x has no effect.
void ChronogramView::zoom(double factor, std::optional<int> aroundX)
{
    const int x = aroundX.value_or(kNamesWidth + plotWidth() / 2);
    const std::int64_t around = timeAt(x);
    // Clamped here as well as in setRange(), because the start is worked out from this span. At
    // the 10 µs limit, a start taken from an unclamped 5 µs would shift the view at each further
    // zoom.
    const auto span =
        std::clamp(static_cast<std::int64_t>(std::llround(static_cast<double>(span_) * factor)), kNarrowest, kWidest);
    const double part = static_cast<double>(x - kNamesWidth) / std::max(1, plotWidth());
    if (!following_) {
        setRange(around - static_cast<std::int64_t>(std::llround(part * static_cast<double>(span))), span);
        return;
    }
    // followLatest() reads span_ to place the start, so the new span has to be stored first.
    span_ = span;
    followLatest();
}

void ChronogramView::scroll(double spans)
{
    // Otherwise the next followLatest() would undo the move. The distance is in spans: 0.5 goes
    // half a view later, -1 a whole view earlier.
    setFollowing(false);
    setRange(start_ + static_cast<std::int64_t>(std::llround(spans * static_cast<double>(span_))), span_);
}

void ChronogramView::showStart()
{
    setFollowing(false);
    // The oldest change still kept in the first history, which is later than the run's first once
    // older ones were dropped; 0 when there is none yet.
    const std::int64_t first = history_.size() > 0 ? history_[0].at : 0;
    setRange(first, span_);
}

void ChronogramView::paintEvent(QPaintEvent*)
{
    // Later steps paint over earlier ones. The background comes first, the hatching and history
    // mark go over the traces, and the cursor comes last because its text box covers part of the
    // readings' row.
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    paintReadings(painter);
    for (int block = 0; block < blocks(); ++block) {
        paintTraces(painter, historyOf(block), block);
        paintBlinds(painter, historyOf(block), block);
        paintHistoryStart(painter, historyOf(block), block);
    }
    paintAxis(painter);
    paintTriggerMarks(painter);
    paintCursorAndMarkers(painter);
}

// Each reading a band named after its port; a gap where none ran.
void ChronogramView::paintReadings(QPainter& painter) const
{
    const std::int64_t end = start_ + span_;
    for (const auto& reading : history_.readings()) {
        // Skipped only when wholly outside the view; a reading that touches either edge is still
        // drawn.
        const std::int64_t readingStop = history_.endOf(reading);
        if (readingStop < start_ || reading.start > end)
            continue;
        // Both ends are cut to the plot, and the band is at least one pixel wide, so a very short
        // reading still shows.
        const int left = std::max(kNamesWidth, xAt(reading.start));
        const int right = std::min(width() - 1, xAt(readingStop));
        const QRect band(left, 2, std::max(1, right - left), kReadingsHeight - 4);
        painter.fillRect(band, kReadingColor);
        const auto& name = kPorts.at(static_cast<std::size_t>(reading.port)).name;
        QString shown = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        // A bench's two ports are read at the same passes.
        if (const int other = second_ ? portInView(*second_, reading.start, readingStop) : -1; other >= 0) {
            const auto& second = kPorts.at(static_cast<std::size_t>(other)).name;
            shown += QStringLiteral(" + ") + QString::fromUtf8(second.data(), static_cast<qsizetype>(second.size()));
        }
        // A name that does not fit in its band is left out, not cut short.
        if (painter.fontMetrics().horizontalAdvance(shown) + 4 < band.width())
            painter.drawText(band.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
    // The traces are named after the lines of the port last in view.
    painter.fillRect(0, 0, kNamesWidth, height(), kBackground);
    painter.setPen(palette().color(QPalette::WindowText));
    for (int block = 0; block < blocks(); ++block) {
        // A port of -1 means no reading yet: the rows are then called "bit 7" to "bit 0", and the
        // lookup below uses entry 0 merely to keep the index valid.
        const int port = portInView(historyOf(block), start_, end);
        const auto& lines = kPorts.at(static_cast<std::size_t>(std::max(port, 0))).lines;
        for (int bit = 7; bit >= 0; --bit) {
            const QString name = port >= 0
                ? QString::fromUtf8(lines.data(), static_cast<qsizetype>(lines.size())) + QString::number(bit)
                : QStringLiteral("bit ") + QString::number(bit);
            painter.drawText(QRect(4, traceTop(bit, block), kNamesWidth - 8, kRowHeight),
                             Qt::AlignVCenter | Qt::AlignLeft, name);
        }
        // Two bytes are told apart by their port's letter.
        const QString bus = blocks() == 1 || port < 0
            ? QStringLiteral("octet")
            : QStringLiteral("octet ") + QString::fromUtf8(lines.data(), static_cast<qsizetype>(lines.size())).back();
        painter.drawText(QRect(4, busTop(block), kNamesWidth - 8, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft, bus);
    }
}

// The traces as record::traceColumns() thins them: a level a run, a band
// where edges stand side by side, the bus's value where there is room.
void ChronogramView::paintTraces(QPainter& painter, const record::History& history, int block) const
{
    // Ten lines bound nine rows: the eight bits and the bus.
    painter.setPen(kGridColor);
    for (int row = 0; row <= 9; ++row)
        painter.drawLine(kNamesWidth, traceTop(7, block) + row * kRowHeight, width(),
                         traceTop(7, block) + row * kRowHeight);
    // Worked out once per block with the view's own scale, so what comes back is already in pixel
    // columns and the loops below only place it in rows.
    const record::TraceColumns drawn = record::traceColumns(history, scale());
    QVector<QLine> levels;
    for (const auto& level : drawn.levels) {
        const int y = level.high ? highY(level.bit, block) : lowY(level.bit, block);
        levels.push_back({level.from, y, level.to, y});
    }
    const int busHigh = busTop(block) + kLevelMargin;
    const int busLow = busTop(block) + kRowHeight - kLevelMargin;
    QVector<QLine> bus;
    for (const int x : drawn.busEdges)
        bus.push_back({x, busHigh, x, busLow});
    // The bus is drawn as two rails, high and low, along each span, closed by the uprights at its
    // edges.
    for (const auto& span : drawn.spans) {
        bus.push_back({span.from, busHigh, span.to, busHigh});
        bus.push_back({span.from, busLow, span.to, busLow});
    }
    painter.setPen(QPen(kTraceColor, 1));
    painter.drawLines(levels);
    // The last column is included, hence the + 1: a band that starts and ends at the same x is one
    // pixel wide, a plain vertical edge.
    for (const auto& band : drawn.edges)
        painter.fillRect(QRect(band.from, highY(band.bit, block), band.to - band.from + 1,
                               lowY(band.bit, block) - highY(band.bit, block) + 1),
                         kTraceColor);
    painter.setPen(QPen(kBusColor, 1));
    painter.drawLines(bus);
    // A value's hexadecimal where it fits before the next change.
    const auto& labels = drawn.labels;
    const int room = painter.fontMetrics().horizontalAdvance(QStringLiteral("FF")) + 4;
    // Each label is measured against the next one's x, so the last entry serves only as a right
    // bound. Written as i + 1 < size() because size() - 1 would wrap round on an empty list.
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        if (labels[i + 1].x - labels[i].x < room || labels[i].x == labels[i + 1].x)
            continue;
        painter.drawText(QRect(labels[i].x + 2, busTop(block), labels[i + 1].x - labels[i].x - 2, kRowHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(renderHex(labels[i].value)));
    }
}

// Where the polling did not pass: a change may have gone unseen there.
void ChronogramView::paintBlinds(QPainter& painter, const record::History& history, int block) const
{
    // The hatching leaves the traces visible between its strokes and covers all nine rows of the
    // block, bus included.
    for (const auto& span : record::blindColumns(history, scale()))
        painter.fillRect(QRect(span.from, traceTop(7, block), span.to - span.from + 1, 9 * kRowHeight),
                         QBrush(kBlindColor, Qt::BDiagPattern));
}

// Where the history starts, once older changes went.
void ChronogramView::paintHistoryStart(QPainter& painter, const record::History& history, int block) const
{
    // Nothing to mark while no change was dropped: the first one kept is then the first there was.
    if (history.dropped() == 0 || history.size() == 0)
        return;
    const int x = xAt(history[0].at);
    if (x < kNamesWidth || x >= width())
        return;
    painter.setPen(QPen(kHistoryStartColor, 2, Qt::DashLine));
    painter.drawLine(x, traceTop(7, block), x, busTop(block) + kRowHeight);
    painter.drawText(
        QRect(x + 4, traceTop(7, block), width() - x - 4, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
        QStringLiteral("début de l'historique (%1 changements plus anciens oubliés)").arg(history.dropped()));
}

// "21:04:05.123", or to the microsecond: the recordings' own local time.
QString ChronogramView::timeOfDay(std::int64_t at, bool microseconds) const
{
    // The date before the space is cut off; if there were no space, npos + 1 is 0 and the whole
    // text is kept.
    const std::string local = record::localTime(runStart_ + duration_cast<system_clock::duration>(nanoseconds(at)));
    const std::string time = local.substr(local.find(' ') + 1); // "21:04:05.123456"
    // The last three digits are cut, not rounded: ".123987" shows as ".123".
    return QString::fromStdString(microseconds ? time : time.substr(0, time.size() - 3));
}

// Time of day, a tick every 1, 2 or 5 times a power of ten that leaves
// room for its label.
void ChronogramView::paintAxis(QPainter& painter) const
{
    const int top = axisTop();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawLine(kNamesWidth, top, width(), top);
    // Measured on the longest form, with microseconds, so the ticks are spaced for it whichever
    // form is drawn.
    const int labelWidth = painter.fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000000")) + 12;
    const record::TimeTicks ticks = record::timeTicks(start_, span_, plotWidth(), labelWidth);
    // The step must be above zero, or this loop would not end.
    for (std::int64_t tick = ticks.first; tick <= start_ + span_; tick += ticks.step) {
        const int x = xAt(tick);
        if (x < kNamesWidth)
            continue;
        painter.drawLine(x, top, x, top + 4);
        painter.drawText(QRect(x + 2, top + 2, labelWidth, kAxisHeight - 2), Qt::AlignTop | Qt::AlignLeft,
                         timeOfDay(tick, ticks.microseconds));
    }
}

// Only the pointer is kept: the marks must stay alive until another pointer, or null, is set here.
// Marks added to them later appear at the next repaint.
void ChronogramView::setTriggerMarks(const record::TriggerMarks* marks)
{
    triggerMarks_ = marks;
    update();
}

// Each trigger in view, a line from the readings' row to the bus's, with
// its number at the top.
void ChronogramView::paintTriggerMarks(QPainter& painter) const
{
    if (!triggerMarks_)
        return;
    const auto& marks = triggerMarks_->marks();
    // A binary search for the first mark at or after the left edge; it needs the marks sorted by
    // time, as does the loop, which stops at the first one past the right edge.
    const auto first =
        std::lower_bound(marks.begin(), marks.end(), start_,
                         [](const record::TriggerMarks::Mark& mark, std::int64_t at) { return mark.at < at; });
    painter.setPen(QPen(kTriggerColor, 1));
    for (auto mark = first; mark != marks.end() && mark->at <= start_ + span_; ++mark) {
        const int x = xAt(mark->at);
        painter.drawLine(x, kReadingsHeight, x, axisTop());
        painter.drawText(x + 2, axisTop() - 4, QString::number(mark->number));
    }
}

void ChronogramView::paintCursorAndMarkers(QPainter& painter) const
{
    const int bottom = axisTop();
    QString told;
    for (const auto& [marker, name] : {std::pair{markerA_, "A"}, std::pair{markerB_, "B"}}) {
        if (!marker)
            continue;
        const int x = xAt(*marker);
        painter.setPen(QPen(kMarkerColor, 1, Qt::DashLine));
        painter.drawLine(x, kReadingsHeight, x, bottom);
        painter.drawText(x + 2, kReadingsHeight + 12, QString::fromLatin1(name));
    }
    // B minus A, so the figure is negative when B was put before A.
    if (markerA_ && markerB_)
        told = QStringLiteral("Δt A→B : ") + milliseconds(*markerB_ - *markerA_);
    if (cursorX_ && *cursorX_ >= kNamesWidth) {
        // Worked out at each paint from the pixel, so under a still mouse the time and bytes told
        // change as the view moves.
        const std::int64_t at = timeAt(*cursorX_);
        painter.setPen(QPen(kCursorColor, 1, Qt::DotLine));
        painter.drawLine(*cursorX_, kReadingsHeight, *cursorX_, bottom);
        QString here = timeOfDay(at, true);
        // A block adds its byte only where one of its readings was running; in a gap only the time
        // is told.
        for (int block = 0; block < blocks(); ++block)
            if (const auto value = valueAt(historyOf(block), at))
                here += QStringLiteral("  0x") + QString::fromStdString(renderHex(*value));
        told = told.isEmpty() ? here : here + QStringLiteral("   ") + told;
    }
    if (told.isEmpty())
        return;
    const QRect box = painter.fontMetrics().boundingRect(told).adjusted(-4, -2, 4, 2);
    const QRect placed(width() - box.width() - 4, 1, box.width(), kReadingsHeight - 2);
    painter.fillRect(placed, kBackground);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(placed, Qt::AlignCenter, told);
}

// The snap distance is in pixels, so it covers more time the wider the view: with 2 s over 800
// pixels, 6 pixels are 15 ms either way. The edges of both blocks compete, and on a tie the one
// found first stays.
std::int64_t ChronogramView::nearestEdge(int x) const
{
    const std::int64_t at = timeAt(x);
    const std::int64_t reach = timeAt(x + kSnap) - at;
    std::optional<std::int64_t> best;
    for (int block = 0; block < blocks(); ++block) {
        const record::History& history = historyOf(block);
        for (std::size_t next = history.firstAtOrAfter(at - reach);
             next < history.size() && history[next].at <= at + reach; ++next)
            if (!best || std::llabs(history[next].at - at) < std::llabs(*best - at))
                best = history[next].at;
    }
    // With no edge in reach, the marker goes exactly where the mouse is.
    return best.value_or(at);
}

const record::History::Blind* ChronogramView::blindAt(QPoint point) const
{
    const std::int64_t at = timeAt(point.x());
    // One pixel's worth of time, and at least 1 ns, is allowed on each side, so that a blind
    // interval narrower than a pixel can still be pointed at.
    const std::int64_t slack = std::max<std::int64_t>(1, span_ / std::max(1, plotWidth()));
    // Everything above the second block's first row, the readings' row included, counts as the
    // first block.
    const int block = second_ && point.y() >= traceTop(7, 1) ? 1 : 0;
    for (const auto& blind : historyOf(block).blinds())
        if (blind.start - slack <= at && at <= blind.end + slack)
            return &blind;
    return nullptr;
}

void ChronogramView::mouseMoveEvent(QMouseEvent* event)
{
    // Kept as a pixel, not a time: the cursor stays under the mouse while the view scrolls or
    // follows.
    cursorX_ = event->position().toPoint().x();
    update();
}

void ChronogramView::leaveEvent(QEvent*)
{
    cursorX_.reset();
    update();
}

// Left: marker A, right: marker B, each on the nearest edge.
void ChronogramView::mousePressEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x();
    if (x < kNamesWidth)
        return;
    if (event->button() == Qt::LeftButton)
        markerA_ = nearestEdge(x);
    else if (event->button() == Qt::RightButton)
        markerB_ = nearestEdge(x);
    update();
}

void ChronogramView::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120 units. One notch forward halves the span, two quarter it, and one back
    // doubles it.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    zoom(std::pow(0.5, steps), event->position().toPoint().x());
    event->accept();
}

QString ChronogramView::blindText(const record::History::Blind& blind)
{
    const QString lasting = milliseconds(blind.end - blind.start);
    // There is no default case, so a compiler that checks enum switches can point out a cause
    // added later. NotPolled leaves the switch for the text at the end.
    switch (blind.cause) {
    case record::History::BlindCause::BenchAway:
        return QStringLiteral("Banc injoignable pendant %1 : ses changements ne sont pas arrivés, un changement a pu"
                              " passer inaperçu.")
            .arg(lasting);
    case record::History::BlindCause::ChangesMissing:
        return QStringLiteral("Changements manquants pendant %1 : le banc en a perdu, ou ils ne sont pas arrivés"
                              " jusqu'ici.")
            .arg(lasting);
    case record::History::BlindCause::NotPolled:
        break;
    }
    return QStringLiteral("Lecture aveugle pendant %1 : le port n'a pas été lu, un changement a pu passer inaperçu.")
        .arg(lasting);
}

// On a blind interval, how long and why nothing was seen.
bool ChronogramView::event(QEvent* event)
{
    // Every other event must go on to QWidget::event(), which calls the paint, mouse and wheel
    // handlers above.
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const auto* blind = blindAt(help->pos()); blind && help->pos().x() >= kNamesWidth)
        QToolTip::showText(help->globalPos(), blindText(*blind), this);
    else
        QToolTip::hideText();
    return true;
}

} // namespace lecport
