// SPDX-License-Identifier: MIT
#include "mqtt_packets.h"

#include <array>
#include <cstdio>
#include <utility>

namespace lecport::publish::mqtt {

namespace {

// The protocol's property identifiers this code reads or writes.
constexpr std::uint8_t kReceiveMaximum = 0x21;
constexpr std::uint8_t kMaximumPacketSize = 0x27;
constexpr std::uint8_t kServerKeepAlive = 0x13;
constexpr std::uint8_t kMaximumQos = 0x24;
constexpr std::uint8_t kReasonString = 0x1F;
constexpr std::uint8_t kTopicAlias = 0x23;

void putByte(std::string& out, std::uint8_t byte)
{
    out += static_cast<char>(byte);
}

// High byte first, as the protocol wants its integers: 0x1234 is written 12 34.
void putTwo(std::string& out, std::uint16_t value)
{
    putByte(out, static_cast<std::uint8_t>(value >> 8));
    putByte(out, static_cast<std::uint8_t>(value & 0xFF));
}

void putFour(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        putByte(out, static_cast<std::uint8_t>(value >> shift & 0xFF));
}

// Seven bits to a byte, the lowest first, with 0x80 on each byte that another follows: 321 is 65 +
// 2 × 128, written C1 02. The loop tests at its end so that zero still gives one byte. Four bytes
// reach 268,435,455, the protocol's limit, which is not checked here.
void putVariable(std::string& out, std::uint32_t value)
{
    do {
        std::uint8_t byte = value % 128;
        value /= 128;
        if (value > 0)
            byte |= 0x80;
        putByte(out, byte);
    } while (value > 0);
}

// A string or binary data: its length, then its bytes. Longer than the
// protocol lets a length say is the caller's to refuse; cut here.
void putString(std::string& out, std::string_view text)
{
    // 65535 is the most two bytes can count. The cut is made on bytes and may fall inside a UTF-8
    // character.
    const std::size_t size = std::min<std::size_t>(text.size(), 65535);
    putTwo(out, static_cast<std::uint16_t>(size));
    out.append(text.data(), size);
}

// The type takes the high four bits of the first byte and the flags the low four: type 3 with
// flags 2 gives 0x32. The 5 reserved beyond the body is that byte and a length of four bytes at
// most.
std::string packet(PacketType type, std::uint8_t flags, const std::string& body)
{
    std::string out;
    out.reserve(body.size() + 5);
    putByte(out, static_cast<std::uint8_t>(static_cast<unsigned>(type) << 4 | flags));
    putVariable(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// Reads a body, every length checked against what is left.
class Cursor {
public:
    explicit Cursor(std::string_view bytes)
        : bytes_(bytes)
    {}

    bool empty() const { return at_ == bytes_.size(); }
    // at_ never passes the end of bytes_, since each read checks first; the subtraction therefore
    // cannot wrap.
    std::size_t left() const { return bytes_.size() - at_; }

    std::optional<std::uint8_t> byte()
    {
        if (left() < 1)
            return std::nullopt;
        // Through an unsigned type, because char may be signed and 0x80 and above would come out
        // negative.
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    std::optional<std::uint16_t> two()
    {
        if (left() < 2)
            return std::nullopt;
        const auto high = static_cast<std::uint8_t>(bytes_[at_]);
        const auto low = static_cast<std::uint8_t>(bytes_[at_ + 1]);
        at_ += 2;
        return static_cast<std::uint16_t>(high << 8 | low);
    }
    std::optional<std::uint32_t> four()
    {
        if (left() < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | static_cast<std::uint8_t>(bytes_[at_++]);
        return value;
    }
    // The reverse of putVariable(): C1 02 gives 65, then 2 shifted by 7, or 256, 321 in all.
    // Shifts of 0, 7, 14 and 21 allow four bytes.
    std::optional<std::uint32_t> variable()
    {
        std::uint32_t value = 0;
        for (unsigned shift = 0; shift < 28; shift += 7) {
            const auto next = byte();
            if (!next)
                return std::nullopt;
            value |= static_cast<std::uint32_t>(*next & 0x7F) << shift;
            if (!(*next & 0x80))
                return value;
        }
        // The fourth byte still announced another, which the protocol forbids.
        return std::nullopt;
    }
    // Gives a view of the packet's own bytes, not a copy, so whatever must outlive the packet is
    // copied by the decoders. On failure the cursor may already be past the length: the caller
    // drops the packet, it does not try again.
    std::optional<std::string_view> data()
    {
        const auto size = two();
        if (!size || left() < *size)
            return std::nullopt;
        const std::string_view found = bytes_.substr(at_, *size);
        at_ += *size;
        return found;
    }
    std::optional<std::string_view> string()
    {
        const auto text = data();
        if (!text || !wellFormedUtf8(*text))
            return std::nullopt;
        return text;
    }
    std::string_view rest()
    {
        const std::string_view found = bytes_.substr(at_);
        at_ = bytes_.size();
        return found;
    }
    // The next length bytes as a cursor of their own.
    std::optional<Cursor> within(std::size_t length)
    {
        if (left() < length)
            return std::nullopt;
        // Bounded to the block: a length inside it that lies cannot reach the bytes after it.
        Cursor inner(bytes_.substr(at_, length));
        at_ += length;
        return inner;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// What one property holds, by the type its identifier has.
struct Property {
    std::uint8_t id;
    std::uint32_t number; // a byte's, an integer's
    std::string_view text; // a string's, binary data's
};

// Each property in turn to use; false where one is not what the standard
// says, or where use refuses it.
template <typename Use> bool properties(Cursor& cursor, Use use)
{
    // The block opens with its length in bytes; a zero means no property, and use is then never
    // called. The caller's cursor is moved past the whole block before any property is read, so
    // what follows is next in line.
    const auto length = cursor.variable();
    if (!length)
        return false;
    auto inner = cursor.within(*length);
    if (!inner)
        return false;
    while (!inner->empty()) {
        const auto id = inner->variable();
        // Tested before the cast below: an identifier of 0x121 would otherwise narrow to 0x21 and
        // pass for a receive maximum.
        if (!id || *id > 0xFF)
            return false;
        Property property{static_cast<std::uint8_t>(*id), 0, {}};
        std::optional<std::uint32_t> number;
        std::optional<std::string_view> text;
        // The identifier alone tells how its value is laid out. One that is not listed cannot be
        // stepped over, its size being unknown, so it refuses the whole block.
        switch (property.id) {
        case 0x01:
        case 0x17:
        case 0x19:
        case 0x24:
        case 0x25:
        case 0x28:
        case 0x29:
        case 0x2A:
            number = inner->byte();
            break;
        case 0x13:
        case 0x21:
        case 0x22:
        case 0x23:
            number = inner->two();
            break;
        case 0x02:
        case 0x11:
        case 0x18:
        case 0x27:
            number = inner->four();
            break;
        case 0x0B:
            number = inner->variable();
            break;
        case 0x03:
        case 0x08:
        case 0x12:
        case 0x15:
        case 0x1A:
        case 0x1C:
        case 0x1F:
            text = inner->string();
            break;
        case 0x09:
        case 0x16:
            text = inner->data();
            break;
        case 0x26: // a user property: a pair of strings
            // The name is checked and dropped; only the pair's value reaches use.
            if (!inner->string())
                return false;
            text = inner->string();
            break;
        default:
            return false;
        }
        if (!number && !text)
            return false;
        property.number = number.value_or(0);
        property.text = text.value_or(std::string_view());
        if (!use(property))
            return false;
    }
    return true;
}

// For a packet whose properties are not used: they must still be checked and crossed to reach what
// follows.
bool noneWanted(const Property&)
{
    return true;
}

} // namespace

// The protocol fixes the order after the properties: client identifier, will, user, password. No
// field is labelled, so the broker tells which are there from the flags alone; flags and fields
// must change together.
std::string encodeConnect(const Connect& connect)
{
    std::string body;
    putString(body, "MQTT");
    putByte(body, 5);
    std::uint8_t flags = 0x02; // clean start
    // 0x04 says there is a will, 1 << 3 gives it QoS 1, 0x20 retains it. With a retained will, a
    // user and a password, the whole byte is 0xEE.
    if (connect.will)
        flags |= 0x04 | 1 << 3 | (connect.will->retained ? 0x20 : 0x00);
    if (connect.credentials) {
        flags |= 0x80;
        if (!connect.credentials->password.empty())
            flags |= 0x40;
    }
    putByte(body, flags);
    putTwo(body, connect.keepAliveSeconds);
    // Built apart because its length goes before it: 1 + 2 bytes, then 1 + 4, so 8.
    std::string properties;
    putByte(properties, kReceiveMaximum);
    putTwo(properties, connect.receiveMaximum);
    putByte(properties, kMaximumPacketSize);
    putFour(properties, connect.maximumPacketSize);
    putVariable(body, static_cast<std::uint32_t>(properties.size()));
    body += properties;
    putString(body, connect.clientId);
    if (connect.will) {
        putByte(body, 0); // no will property
        putString(body, connect.will->topic);
        putString(body, connect.will->payload);
    }
    // The same test for an empty password as for the flag above; if they differed, the broker
    // would expect a field that is not there, or find one it was not told of.
    if (connect.credentials) {
        putString(body, connect.credentials->user);
        if (!connect.credentials->password.empty())
            putString(body, connect.credentials->password);
    }
    return packet(PacketType::Connect, 0, body);
}

// The id must not be 0, which the protocol forbids at QoS 1. A message sent again keeps its id and
// sets duplicate.
std::string encodePublish(const Message& message, std::uint16_t id, bool duplicate)
{
    std::string body;
    body.reserve(message.topic.size() + message.payload.size() + 5);
    putString(body, message.topic);
    putTwo(body, id);
    putByte(body, 0); // no property
    // The payload has no length of its own: it is whatever remains of the packet, so it must come
    // last.
    body += message.payload;
    // From the left: duplicate, QoS 1, retained. All three together make 0x0B.
    const auto flags = static_cast<std::uint8_t>((duplicate ? 0x08 : 0x00) | 1 << 1 | (message.retained ? 0x01 : 0x00));
    return packet(PacketType::Publish, flags, body);
}

// The reason is left out, which MQTT 5 reads as success. A PUBREL must carry the flags 0x02, and
// the other acknowledgements none.
std::string encodeAcknowledgement(PacketType type, std::uint16_t id)
{
    std::string body;
    putTwo(body, id);
    return packet(type, type == PacketType::Pubrel ? 0x02 : 0x00, body);
}

std::string encodeSubscribe(std::uint16_t id, std::string_view filter)
{
    std::string body;
    putTwo(body, id);
    putByte(body, 0); // no property
    putString(body, filter);
    putByte(body, 1); // QoS 1 at most; retained messages sent at once
    // The protocol requires the flags 0x02 on a SUBSCRIBE.
    return packet(PacketType::Subscribe, 0x02, body);
}

std::string encodePingreq()
{
    return packet(PacketType::Pingreq, 0, {});
}

std::string encodeDisconnect(std::uint8_t reason)
{
    std::string body;
    // A DISCONNECT without a reason is a normal one, so success needs no byte.
    if (reason != kSuccess)
        putByte(body, reason);
    return packet(PacketType::Disconnect, 0, body);
}

// Takes bytes as the network cuts them and keeps its place between calls. bytes and size move past
// what was used, and it stops at the end of each packet: after Ready, the caller uses the packet
// and calls again with the rest. After Malformed or TooLarge, where the next packet starts is
// unknown, so the connection cannot be read further.
PacketReader::Status PacketReader::feed(const char*& bytes, std::size_t& size)
{
    while (size > 0) {
        if (!haveFirst_) {
            first_ = static_cast<std::uint8_t>(*bytes++);
            --size;
            haveFirst_ = true;
            length_ = 0;
            lengthBytes_ = 0;
            haveLength_ = false;
            continue;
        }
        if (!haveLength_) {
            const auto byte = static_cast<std::uint8_t>(*bytes++);
            --size;
            // The encoding of Cursor::variable(), taken a byte at a time since the length itself
            // may be split between two calls.
            length_ |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * lengthBytes_);
            ++lengthBytes_;
            if (byte & 0x80) {
                if (lengthBytes_ == 4)
                    return Status::Malformed;
                continue;
            }
            haveLength_ = true;
            // Checked before the reserve() below, so that the peer cannot have memory set aside
            // past the limit merely by announcing a length.
            if (length_ > largest_)
                return Status::TooLarge;
            const auto type = first_ >> 4;
            // Four bits give at most 15; 0 is reserved by the protocol.
            if (type == 0 || type > 15)
                return Status::Malformed;
            // Replaces the packet before, so that one must have been used by the time the next
            // one's length is complete.
            packet_ = Packet{static_cast<PacketType>(type), static_cast<std::uint8_t>(first_ & 0x0F), {}};
            packet_.body.reserve(static_cast<std::size_t>(length_));
        }
        // No more than this packet lacks, as the next may follow in the same bytes. With 10 wanted
        // and 3 there, 3 are taken and the loop ends Incomplete. A packet without a body comes
        // here straight after its length, wants 0, and is ready at once.
        const std::size_t wanted = static_cast<std::size_t>(length_) - packet_.body.size();
        const std::size_t taken = std::min(wanted, size);
        packet_.body.append(bytes, taken);
        bytes += taken;
        size -= taken;
        if (packet_.body.size() == length_) {
            haveFirst_ = false;
            return Status::Ready;
        }
    }
    if (haveFirst_ && haveLength_ && packet_.body.size() == length_) {
        haveFirst_ = false;
        return Status::Ready;
    }
    return Status::Incomplete;
}

std::optional<Connack> decodeConnack(const Packet& packet)
{
    if (packet.type != PacketType::Connack || packet.flags != 0)
        return std::nullopt;
    Cursor cursor(packet.body);
    const auto flags = cursor.byte();
    const auto reason = cursor.byte();
    // Only the lowest bit has a meaning, session present; the protocol wants the others at zero.
    if (!flags || !reason || (*flags & 0xFE) != 0)
        return std::nullopt;
    Connack connack;
    connack.sessionPresent = *flags & 0x01;
    connack.reason = *reason;
    // A broker of MQTT 3.1.1 answers a newer version without properties.
    if (cursor.empty())
        return connack;
    const bool read = properties(cursor, [&connack](const Property& property) {
        switch (property.id) {
        case kReceiveMaximum:
            // The protocol forbids a maximum of zero, here and for the packet size; returning
            // false makes the whole CONNACK unreadable. Zero is let through for the keep-alive.
            if (property.number == 0)
                return false;
            connack.receiveMaximum = static_cast<std::uint16_t>(property.number);
            break;
        case kMaximumPacketSize:
            if (property.number == 0)
                return false;
            connack.maximumPacketSize = property.number;
            break;
        case kServerKeepAlive:
            connack.serverKeepAlive = static_cast<std::uint16_t>(property.number);
            break;
        case kMaximumQos:
            connack.maximumQos = static_cast<std::uint8_t>(property.number);
            break;
        case kReasonString:
            connack.reasonString = std::string(property.text);
            break;
        default:
            break;
        }
        return true;
    });
    // Nothing may follow the properties, so bytes left over refuse the packet.
    if (!read || !cursor.empty())
        return std::nullopt;
    return connack;
}

std::optional<PublishIn> decodePublish(const Packet& packet)
{
    if (packet.type != PacketType::Publish)
        return std::nullopt;
    PublishIn in;
    // Bits 1 and 2: flags of 0x0B shift to 101 in binary, and the mask leaves 1. The value 3 is
    // reserved.
    in.qos = packet.flags >> 1 & 0x03;
    if (in.qos == 3)
        return std::nullopt;
    in.message.retained = packet.flags & 0x01;
    Cursor cursor(packet.body);
    // Read by data() and not string(), so that a topic that is not UTF-8 is marked and its id
    // still read, which an acknowledgement needs. An empty topic would stand for an alias, and
    // none is accepted.
    const auto topic = cursor.data();
    if (!topic || topic->empty())
        return std::nullopt;
    in.topicMalformed = !wellFormedUtf8(*topic);
    // A message of QoS 0 carries no id; looking for one would eat the start of its properties.
    if (in.qos > 0) {
        const auto id = cursor.two();
        if (!id || *id == 0)
            return std::nullopt;
        in.id = *id;
    }
    // No topic alias was allowed it: a broker that uses one breaks the
    // protocol.
    if (!properties(cursor, [](const Property& property) { return property.id != kTopicAlias; }))
        return std::nullopt;
    in.message.topic = std::string(*topic);
    // All that is left, which may be nothing: an empty payload is valid.
    in.message.payload = std::string(cursor.rest());
    return in;
}

// Accepts the three lengths MQTT 5 allows: the id alone, which means success; the id and a reason;
// or both and properties. The flags must be those that encodeAcknowledgement() writes for the same
// type.
std::optional<Acknowledgement> decodeAcknowledgement(const Packet& packet)
{
    switch (packet.type) {
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubcomp:
        if (packet.flags != 0)
            return std::nullopt;
        break;
    case PacketType::Pubrel:
        if (packet.flags != 0x02)
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    Cursor cursor(packet.body);
    const auto id = cursor.two();
    if (!id || *id == 0)
        return std::nullopt;
    Acknowledgement acknowledgement{*id, kSuccess, {}};
    if (cursor.empty())
        return acknowledgement;
    // byte() cannot come back empty here, as the cursor was just found not to be at its end.
    acknowledgement.reason = *cursor.byte();
    if (cursor.empty())
        return acknowledgement;
    if (!properties(cursor,
                    [&acknowledgement](const Property& property) {
                        if (property.id == kReasonString)
                            acknowledgement.reasonString = std::string(property.text);
                        return true;
                    })
        || !cursor.empty())
        return std::nullopt;
    return acknowledgement;
}

std::optional<Suback> decodeSuback(const Packet& packet)
{
    if (packet.type != PacketType::Suback || packet.flags != 0)
        return std::nullopt;
    Cursor cursor(packet.body);
    const auto id = cursor.two();
    // At least one reason must remain after the properties, since a SUBACK answers each filter
    // asked for.
    if (!id || !properties(cursor, noneWanted) || cursor.empty())
        return std::nullopt;
    Suback suback{*id, {}};
    for (const char reason : cursor.rest())
        suback.reasons.push_back(static_cast<std::uint8_t>(reason));
    return suback;
}

// An empty body is valid and leaves the reason and its text as DisconnectIn starts them; the
// properties may be left out too.
std::optional<DisconnectIn> decodeDisconnect(const Packet& packet)
{
    if (packet.type != PacketType::Disconnect || packet.flags != 0)
        return std::nullopt;
    Cursor cursor(packet.body);
    DisconnectIn disconnect;
    if (cursor.empty())
        return disconnect;
    disconnect.reason = *cursor.byte();
    if (cursor.empty())
        return disconnect;
    if (!properties(cursor,
                    [&disconnect](const Property& property) {
                        if (property.id == kReasonString)
                            disconnect.reasonString = std::string(property.text);
                        return true;
                    })
        || !cursor.empty())
        return std::nullopt;
    return disconnect;
}

bool wellFormedUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[at]);
        // UTF-8 allows the zero character, but MQTT forbids it in its strings.
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The lead byte's high bits give the length: 110 for two bytes, 1110 for three, 11110 for
        // four. What is left of it begins the code. A continuation byte with no lead before it
        // falls to the last case and is refused.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (at + length > text.size())
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<std::uint8_t>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each byte that follows adds six bits: for C3 A9, 3 shifted by 6 is 0xC0, and 0x29
            // makes it 0xE9, the letter é.
            code = code << 6 | (next & 0x3F);
        }
        constexpr std::array<std::uint32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
        // Indexed by length, the smallest code that needs that many bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as a longer spelling of a shorter one. Codes past 0x10FFFF
        // and the surrogates, 0xD800 to 0xDFFF, are not characters.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

// The code is given in both cases, so that a reason not in the table can still be looked up: 0x87
// gives "non autorisé (0x87)", 0x8C gives "code 0x8C".
std::string reasonText(std::uint8_t reason)
{
    static const std::pair<std::uint8_t, const char*> kTexts[] = {
        {0x00, "accepté"},
        {0x01, "version du protocole non prise en charge"},
        {0x10, "aucun abonné"},
        {0x80, "erreur non précisée"},
        {0x81, "paquet malformé"},
        {0x82, "erreur de protocole"},
        {0x83, "erreur propre au courtier"},
        {0x84, "version du protocole non prise en charge"},
        {0x85, "identifiant de client non valide"},
        {0x86, "utilisateur ou mot de passe refusé"},
        {0x87, "non autorisé"},
        {0x88, "courtier indisponible"},
        {0x89, "courtier occupé"},
        {0x8A, "client banni"},
        {0x8B, "courtier en arrêt"},
        {0x8D, "délai de maintien dépassé"},
        {0x8E, "session reprise par un autre client du même identifiant"},
        {0x8F, "filtre de sujet non valide"},
        {0x90, "nom de sujet non valide"},
        {0x93, "maximum de réception dépassé"},
        {0x95, "paquet trop grand"},
        {0x96, "débit de messages trop élevé"},
        {0x97, "quota dépassé"},
        {0x9B, "QoS non prise en charge"},
        {0x9F, "connexions trop fréquentes"},
    };
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(reason));
    for (const auto& [known, text] : kTexts)
        if (known == reason)
            return std::string(text) + " (" + code + ")";
    return std::string("code ") + code;
}

} // namespace lecport::publish::mqtt
