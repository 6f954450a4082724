// SPDX-License-Identifier: MIT
#include "formats.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lecport::record {

namespace {

// Holds one row per recording format and finds rows by enum value, name or file suffix. Each row's
// makeWriter adapts the common WriterSetup to what its writer takes, so callers build any writer
// the same way. The table is never changed and lasts until the program exits, so the rows handed
// out by reference or pointer can be kept while it runs.
const std::array kFormats{
    FormatRow{Format::Text, "text", ".txt", "", [](Output& output, const WriterSetup&) { return textWriter(output); }},
    FormatRow{Format::Csv, "csv", ".csv", "Fichiers CSV (*.csv)",
              [](Output& output, const WriterSetup& setup) {
                  // Ports go to the CSV writer only when read together; otherwise it gets an empty
                  // list.
                  return csvWriter(output, setup.valuesBefore, setup.triggers,
                                   setup.together ? setup.ports : std::vector<int>());
              }},
    FormatRow{Format::Vcd, "vcd", ".vcd", "Fichiers VCD (*.vcd)",
              [](Output& output, const WriterSetup& setup) {
                  return vcdWriter(output, {setup.ports, setup.started, setup.timescale, setup.triggers});
              }},
};

bool endsWithCaseless(std::string_view text, std::string_view end)
{
    // The length test comes first, since a shorter text would put the start before its beginning.
    // For "a.VCD" and ".vcd", 5 >= 4 and the comparison starts at index 1.
    return text.size() >= end.size()
        && std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char one, char other) {
                          return std::tolower(static_cast<unsigned char>(one))
                              == std::tolower(static_cast<unsigned char>(other));
                      });
}

} // namespace

std::span<const FormatRow> formats()
{
    return kFormats;
}

const FormatRow& formatRow(Format format)
{
    // A miss is not checked for: every Format value passed here needs its row in the table.
    return *std::find_if(kFormats.begin(), kFormats.end(),
                         [format](const FormatRow& row) { return row.format == format; });
}

const FormatRow* formatNamed(std::string_view name)
{
    // The match is exact, unlike that of suffixes: "CSV" finds no row.
    const auto row =
        std::find_if(kFormats.begin(), kFormats.end(), [name](const FormatRow& row) { return row.name == name; });
    return row == kFormats.end() ? nullptr : &*row;
}

const FormatRow* formatOfFile(std::string_view path)
{
    const auto row = std::find_if(kFormats.begin(), kFormats.end(),
                                  [path](const FormatRow& row) { return endsWithCaseless(path, row.suffix); });
    return row == kFormats.end() ? nullptr : &*row;
}

std::string formatNames()
{
    std::string names;
    for (const FormatRow& row : kFormats)
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

} // namespace lecport::record
