// SPDX-License-Identifier: MIT
//
// The formats a recording is written in, one row each: the watch's
// --format takes its name and lists the names in its messages, the
// chronogram's save dialog offers its filter, a file named with its suffix
// is written in it, and the tests go through every row.
#pragma once

#include "writers.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lecport::record {

// What a writer may need to know of the recording before its first change.
struct WriterSetup {
    std::vector<int> ports; // the port table's indexes, in the order they come
    WallTime started;
    Timescale timescale = Timescale::OneMicrosecond;
    // Where the recording goes on in a new file: each port's value before
    // its first change there.
    std::map<int, PortValue> valuesBefore;
    // A trigger is armed, whose firings the writer marks.
    bool triggers = false;
    // The ports are read together, each change holding every one's byte;
    // otherwise one after the other, each change one port's.
    bool together = false;
};

struct FormatRow {
    Format format;
    std::string_view name; // as --format takes it: "csv"
    std::string_view suffix; // of a file written in it: ".csv"
    std::string_view filter; // a save dialog's, in French; empty: not offered there
    std::unique_ptr<Writer> (*makeWriter)(Output& output, const WriterSetup& setup);
};

std::span<const FormatRow> formats();
const FormatRow& formatRow(Format format);
// The row of that name, or of a file with that suffix whatever its case.
const FormatRow* formatNamed(std::string_view name);
const FormatRow* formatOfFile(std::string_view path);
// "text, csv, vcd": the names, in the table's order.
std::string formatNames();

} // namespace lecport::record
