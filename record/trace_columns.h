// SPDX-License-Identifier: MIT
//
// What the chronogram draws of a history, in pixel columns, toolkit-free:
// the view only paints it. Edges are thinned to one a column and a line,
// and edges in columns side by side to one band, so that a repaint costs
// the changes in view and the columns, however many changes there are.
#pragma once

#include "history.h"

#include <cstdint>
#include <vector>

namespace lecport::record {

// The times [start, start + span) over the plot's columns, from left, and
// width of them.
class PixelScale {
public:
    PixelScale(int left, int width, std::int64_t start, std::int64_t span);

    // The column of a time; clamped far outside the plot, never wrapped.
    int xAt(std::int64_t at) const;
    // The time a column begins at.
    std::int64_t timeAt(int x) const;

    int left() const { return left_; }
    int right() const { return left_ + width_ - 1; }
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return start_ + span_; }

private:
    int left_;
    int width_;
    std::int64_t start_;
    std::int64_t span_;
};

struct TraceColumns {
    // A line holds its level over the columns from..to.
    struct Level {
        int bit;
        int from;
        int to;
        bool high;
    };
    // The line's edges fill the columns from..to.
    struct Edges {
        int bit;
        int from;
        int to;
    };
    // The byte shown from that column, up to the next label's.
    struct Label {
        int x;
        PortValue value;
    };
    // A reading's span on the bus row, from..to.
    struct Span {
        int from;
        int to;
    };

    std::vector<Level> levels;
    std::vector<Edges> edges;
    std::vector<int> busEdges; // a column where the byte changed
    std::vector<Span> spans;
    // In column order, each reading's closed by a label one past its end.
    std::vector<Label> labels;
};

// Reading by reading, what the history holds in view: a running reading
// ends at the latest time the history saw.
TraceColumns traceColumns(const History& history, const PixelScale& scale);

// The columns of the history's blind intervals in view, each covered once:
// intervals that share or touch a column are one span, so that hatching
// costs the columns, however many intervals there are.
std::vector<TraceColumns::Span> blindColumns(const History& history, const PixelScale& scale);

} // namespace lecport::record
