// SPDX-License-Identifier: MIT
#include "trigger.h"

#include "port/port_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>
#include <utility>

namespace lecport::record {

namespace {

// Parses a condition such as PB3=r,PB0=1 into terms and then decides, change by change, whether it
// fires. The constructor splits at commas, looks each name up among the reading's ports, and
// throws a TriggerError worded for the user at the first term it cannot accept. Afterwards changes
// must be passed to fires() in order, because it remembers each port's last byte: edges are judged
// against those bytes, so the condition is evaluated before the new ones are stored. The terms are
// joined by "and": one that fails makes the whole condition false.
const PortEntry& entryOf(int port)
{
    // A port outside the table throws std::out_of_range; a negative one becomes a huge index and
    // throws too.
    return kPorts.at(static_cast<std::size_t>(port));
}

// The byte's name: the lines' without the P of a pin's (PB: B).
std::string byteName(const PortEntry& entry)
{
    const std::string_view lines = entry.lines;
    return std::string(lines.size() > 1 && lines[0] == 'P' ? lines.substr(1) : lines);
}

bool sameLetters(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed since toupper is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// What a name is among the ports: a line (0 to 7) or the byte (8).
struct Named {
    int port;
    int line; // 8: the byte
};
constexpr int kByte = 8;

std::optional<Named> named(std::string_view name, std::span<const int> ports)
{
    for (const int port : ports) {
        const PortEntry& entry = entryOf(port);
        if (sameLetters(name, byteName(entry)))
            return Named{port, kByte};
        const std::string_view lines = entry.lines;
        if (name.size() == lines.size() + 1 && sameLetters(name.substr(0, lines.size()), lines) && name.back() >= '0'
            && name.back() <= '7')
            return Named{port, name.back() - '0'};
    }
    return std::nullopt;
}

// "pour « Port B », les lignes PB0 à PB7 et l'octet B", for each port the
// reading holds.
std::string namesOf(std::span<const int> ports)
{
    std::string names;
    for (const int port : ports) {
        const PortEntry& entry = entryOf(port);
        const std::string lines(entry.lines);
        if (!names.empty())
            names += " ; ";
        names.append("pour « ").append(entry.name).append(" », les lignes ");
        names.append(lines).append("0 à ").append(lines).append("7 et l'octet ").append(byteName(entry));
    }
    return names;
}

// 0x5A, 0b01011010 or 90.
std::optional<PortValue> byteValue(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        base = 16;
    else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B'))
        base = 2;
    // from_chars does not accept a 0x or 0b prefix itself. A bare "0x" is too short to count as
    // one, is read as decimal and fails at the x.
    if (base != 10)
        text.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end check refuses trailing characters, as in "12z"; a number too large for unsigned
    // comes back as an error, and 256 and up fail the last test.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFF)
        return std::nullopt;
    return static_cast<PortValue>(value);
}

std::string quoted(std::string_view text)
{
    return "« " + std::string(text) + " »";
}

std::string hex(PortValue value)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0xF];
}

} // namespace

Trigger::Trigger(std::string_view condition, std::span<const int> ports)
    : condition_(condition)
{
    constexpr std::string_view kExample = " (par exemple PB3=r,PB0=1, ou B&0x0F=0x05)";
    if (condition.empty())
        throw TriggerError("la condition de déclenchement est vide" + std::string(kExample) + ".");
    // The <= lets a trailing comma count: after "PB3=r," start equals the size, the last term is
    // empty and is refused. Without that comma start ends one past the size and the loop stops.
    for (std::size_t start = 0; start <= condition.size();) {
        const std::size_t comma = std::min(condition.find(',', start), condition.size());
        const std::string_view term = condition.substr(start, comma - start);
        start = comma + 1;
        if (term.empty())
            throw TriggerError("la condition de déclenchement " + quoted(condition)
                               + " a un terme vide : les termes se séparent d'une seule virgule" + std::string(kExample)
                               + ".");
        const std::size_t equals = term.find('=');
        if (equals == std::string_view::npos)
            throw TriggerError(quoted(term) + " n'a pas de « = » : une ligne s'écrit PB3=r, un octet B=0x5A.");
        std::string_view name = term.substr(0, equals);
        const std::string_view state = term.substr(equals + 1);
        std::optional<std::string_view> maskText;
        // The mask stands left of the equals sign: B&0x0F=0x05 splits into name B, mask 0x0F and
        // state 0x05.
        if (const std::size_t amp = name.find('&'); amp != std::string_view::npos) {
            maskText = name.substr(amp + 1);
            name = name.substr(0, amp);
        }
        const auto found = named(name, ports);
        if (!found) {
            std::string why = quoted(name) + ", dans " + quoted(term) + ", n'est ni une ligne ni un octet";
            // The whole table is searched only to word the error: a name that exists on another
            // port is reported as not read here, rather than as unknown.
            std::array<int, kPorts.size()> every{};
            for (std::size_t port = 0; port < every.size(); ++port)
                every[port] = static_cast<int>(port);
            if (const auto elsewhere = named(name, every))
                why += " de cette lecture : c'est " + std::string(elsewhere->line == kByte ? "l'octet" : "une ligne")
                    + " de « " + std::string(entryOf(elsewhere->port).name) + " », qu'elle ne lit pas";
            throw TriggerError(why + ". On nomme " + namesOf(ports) + ".");
        }
        if (found->line != kByte) {
            if (maskText)
                throw TriggerError(quoted(term)
                                   + " : un masque ne vaut que pour un octet, comme B&0x0F=0x05 ; une"
                                     " ligne s'écrit seule, comme PB3=r.");
            static constexpr std::pair<char, Term::Kind> kStates[] = {{'0', Term::Kind::Low},
                                                                      {'1', Term::Kind::High},
                                                                      {'r', Term::Kind::Rising},
                                                                      {'f', Term::Kind::Falling},
                                                                      {'e', Term::Kind::Edge}};
            // A state that is not exactly one character goes straight to the end iterator, so the
            // same test below refuses it and state[0] is never read from an empty one.
            const auto* kind = state.size() != 1
                ? std::end(kStates)
                : std::find_if(std::begin(kStates), std::end(kStates), [&state](const auto& known) {
                      return known.first == std::tolower(static_cast<unsigned char>(state[0]));
                  });
            if (kind == std::end(kStates))
                throw TriggerError(quoted(term)
                                   + " : une ligne vaut 0, 1, r (montante), f (descendante) ou e (l'une"
                                     " ou l'autre).");
            const auto bit = static_cast<PortValue>(1u << found->line);
            terms_.push_back({found->port, kind->second, bit, 0});
            // One edge term anywhere changes how fires() treats the whole condition.
            hasEdge_ = hasEdge_ || (kind->second != Term::Kind::Low && kind->second != Term::Kind::High);
            continue;
        }
        // Without a mask, all eight bits are compared.
        const auto mask = maskText ? byteValue(*maskText) : std::optional<PortValue>(0xFF);
        const auto value = byteValue(state);
        if (!mask || !value)
            throw TriggerError(quoted(term)
                               + " : un octet et son masque s'écrivent de 0 à 255, en décimal, en"
                                 " hexadécimal (0x5A) ou en binaire (0b01011010).");
        // B&0x0F=0x15 is refused: 0x15 has bit 0x10 outside the mask. The & 0xFF drops the high
        // bits that ~ sets once the mask is promoted to int.
        if ((*value & ~*mask & 0xFF) != 0)
            throw TriggerError(quoted(term) + " : " + hex(*value) + " a des bits hors du masque " + hex(*mask)
                               + ", que l'octet masqué n'a jamais : la condition ne serait jamais vraie.");
        terms_.push_back({found->port, Term::Kind::Byte, *mask, *value});
    }
}

bool Trigger::holds(const Change& change) const
{
    const PortBytes bytes(change);
    for (const Term& term : terms_) {
        const auto before = last_.find(term.port);
        const auto read = bytes.of(term.port);
        // A port absent from this change is judged by its remembered byte. With neither, the term
        // is unknown and the condition fails, even for a line expected at 0.
        if (!read && before == last_.end())
            return false;
        const PortValue now = read ? *read : before->second;
        // An edge is of a port this change holds, against its value before.
        const bool edged = read && before != last_.end();
        // Testing edged first keeps before from being dereferenced when the port has no remembered
        // byte.
        const bool was = edged && (before->second & term.mask) != 0;
        const bool is = (now & term.mask) != 0;
        switch (term.kind) {
        case Term::Kind::Low:
            if (is)
                return false;
            break;
        case Term::Kind::High:
            if (!is)
                return false;
            break;
        case Term::Kind::Rising:
            // With mask 0x08, going from 0x00 to 0x08 is a rise. A line merely found high, on a
            // port's first byte or in a change that lacks the port, is not.
            if (!edged || was || !is)
                return false;
            break;
        case Term::Kind::Falling:
            if (!edged || !was || is)
                return false;
            break;
        case Term::Kind::Edge:
            if (!edged || was == is)
                return false;
            break;
        case Term::Kind::Byte:
            // Compares the byte as it stands, so a remembered one will do: under B&0x0F=0x05, 0x35
            // matches and 0x36 does not.
            if ((now & term.mask) != term.value)
                return false;
            break;
        }
    }
    return true;
}

bool Trigger::fires(const Change& change)
{
    const PortBytes bytes(change);
    // A reading's first value has nothing before it: forgetting the bytes of the ports it holds
    // keeps it from counting as an edge, and clearing held_ lets a condition that was already true
    // fire again.
    if (change.firstOfReading) {
        for (const PortByte& byte : bytes)
            last_.erase(byte.port);
        held_ = false;
    }
    // Must come before the bytes are stored; otherwise each would be compared with itself and no
    // edge would be found.
    const bool holdsNow = holds(change);
    for (const PortByte& byte : bytes)
        last_[byte.port] = byte.value;
    // Without an edge term, only becoming true fires: PB0=1 over 0x00, 0x01, 0x03 fires once, at
    // 0x01. With one, each change that satisfies the condition is an event of its own: PB3=e over
    // 0x00, 0x08, 0x00 fires twice, though it held both times.
    const bool fired = holdsNow && (hasEdge_ || !held_);
    held_ = holdsNow;
    return fired;
}

} // namespace lecport::record
