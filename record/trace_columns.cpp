// SPDX-License-Identifier: MIT
#include "trace_columns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace lecport::record {

// Turns a history into the pixel columns a chronogram paints, for the stretch of time that a scale
// maps onto the plot. Each reading in view is walked column by column, taking in the changes that
// fall in each, and comes out as levels, bands of edges, labels and a bus span. Blind intervals
// take a separate path: they are mapped to columns, sorted and joined where they meet.
PixelScale::PixelScale(int left, int width, std::int64_t start, std::int64_t span)
    : left_(left)
    , width_(width)
    , start_(start)
    , span_(std::max<std::int64_t>(1, span))
{}

int PixelScale::xAt(std::int64_t at) const
{
    const double x = static_cast<double>(at - start_) * width_ / static_cast<double>(span_);
    // The clamp comes before the cast because converting a double outside int's range is
    // undefined. Flooring puts a time just before the start in column left - 1, where truncation
    // would put it in the first column.
    return left_ + static_cast<int>(std::floor(std::clamp(x, -1e6, 1e6)));
}

std::int64_t PixelScale::timeAt(int x) const
{
    return start_
        + static_cast<std::int64_t>(
               std::llround(static_cast<double>(x - left_) * static_cast<double>(span_) / std::max(1, width_)));
}

TraceColumns traceColumns(const History& history, const PixelScale& scale)
{
    TraceColumns drawn;
    // Per line: where its level's run began, and the edges' band, from its
    // first column to its last.
    struct Trace {
        int runStart;
        int bandStart;
        int bandEnd;
    };
    for (const auto& reading : history.readings()) {
        const std::int64_t from = std::max(reading.start, scale.start());
        const std::int64_t to = std::min(history.endOf(reading), scale.end());
        if (from > to)
            continue;
        std::size_t next = history.firstAtOrAfter(from);
        std::optional<PortValue> value;
        // The byte already held at the left edge counts only if this reading showed it; one left
        // from an earlier reading is not carried over.
        if (next > 0 && history[next - 1].at >= reading.start)
            value = history[next - 1].value;
        const int first = std::max(scale.left(), scale.xAt(from));
        const int last = std::min(scale.right(), scale.xAt(to));
        std::array<Trace, 8> traces{};
        // -2 means no band yet. With -1, an edge in column 0 would seem to continue a band ending
        // just before it.
        traces.fill({first, -2, -2});
        const auto endBand = [&](int bit) {
            Trace& trace = traces[static_cast<std::size_t>(bit)];
            if (trace.bandStart >= 0)
                drawn.edges.push_back({bit, trace.bandStart, trace.bandEnd});
            // Clearing the start alone is enough: a second call then adds nothing.
            trace.bandStart = -2;
        };
        if (value)
            drawn.labels.push_back({first, *value});
        for (int x = first; x <= last; ++x) {
            // The reading's end is inclusive, so the cap is to + 1 and a change exactly at to is
            // still taken.
            const std::int64_t columnEnd = std::min(scale.timeAt(x + 1), to + 1);
            unsigned moved = 0;
            const std::optional<PortValue> before = value;
            while (next < history.size() && history[next].at < columnEnd) {
                const PortValue now = history[next].value;
                // Differences add up over the column: 0x00, 0x01, 0x00 within one column still
                // marks bit 0 as moved, though the byte ends as it began.
                moved |= value ? static_cast<unsigned>(*value ^ now) : 0u;
                value = now;
                ++next;
            }
            if (!value)
                continue;
            // Levels start where the byte is first known; the columns before stay empty.
            if (!before)
                for (Trace& trace : traces)
                    trace.runStart = x;
            // A label where the byte changed, or first appeared.
            if (moved || !before)
                drawn.labels.push_back({x, *value});
            for (int bit = 0; bit < 8; ++bit) {
                if (!(moved >> bit & 1u))
                    continue;
                Trace& trace = traces[static_cast<std::size_t>(bit)];
                // Edges in columns 4, 5 and 6 make one band 4..6, and the next level starts at 7.
                if (trace.bandEnd == x - 1) {
                    trace.bandEnd = x;
                } else {
                    // The level held up to here, then a new band of edges.
                    endBand(bit);
                    // If the byte first appeared in this very column, before is empty; runStart is
                    // then x, so this test also keeps before from being read.
                    if (trace.runStart < x)
                        drawn.levels.push_back({bit, trace.runStart, x - 1, ((*before >> bit) & 1u) != 0});
                    trace.bandStart = trace.bandEnd = x;
                }
                trace.runStart = x + 1;
            }
            if (moved)
                drawn.busEdges.push_back(x);
        }
        if (!value)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            endBand(bit);
            // A line with an edge in the last column has runStart at last + 1, and no level is
            // left to draw.
            if (traces[static_cast<std::size_t>(bit)].runStart <= last)
                drawn.levels.push_back(
                    {bit, traces[static_cast<std::size_t>(bit)].runStart, last, ((*value >> bit) & 1u) != 0});
        }
        drawn.spans.push_back({first, last});
        drawn.labels.push_back({last + 1, *value}); // stops the last label
    }
    return drawn;
}

std::vector<TraceColumns::Span> blindColumns(const History& history, const PixelScale& scale)
{
    std::vector<TraceColumns::Span> inView;
    for (const auto& blind : history.blinds()) {
        if (blind.end < scale.start() || blind.start > scale.end())
            continue;
        const int left = std::max(scale.left(), scale.xAt(blind.start));
        // An interval shorter than a column still gets one, as the end is never left of the start.
        inView.push_back({left, std::max(left, std::min(scale.right(), scale.xAt(blind.end)))});
    }
    // Intervals are kept in the order they were reported, not by start. The loop below compares
    // only with the last span, so it needs them sorted.
    std::sort(inView.begin(), inView.end(), [](const auto& one, const auto& other) { return one.from < other.from; });
    std::vector<TraceColumns::Span> spans;
    for (const auto& span : inView) {
        // 3..5 and 6..9 become 3..9. The maximum matters for a span inside the previous one: 3..9
        // followed by 4..6 must still end at 9.
        if (!spans.empty() && span.from <= spans.back().to + 1)
            spans.back().to = std::max(spans.back().to, span.to);
        else
            spans.push_back(span);
    }
    return spans;
}

} // namespace lecport::record
