// SPDX-License-Identifier: MIT
//
// MQTT 5.0 packets (OASIS Standard, 7 March 2019), the subset a bench and a
// viewer of benches use: encoded into bytes, and read back from what the
// broker sends, every length checked against its bound before anything is
// kept. No socket, no thread: what the client's connection and the fuzzing
// both build on.
#pragma once

#include "credentials.h"
#include "mqtt_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lecport::publish::mqtt {

enum class PacketType : std::uint8_t {
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Pubrec = 5,
    Pubrel = 6,
    Pubcomp = 7,
    Subscribe = 8,
    Suback = 9,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
};

// The reason codes the client answers to by name.
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kDisconnectWithWill = 0x04;
inline constexpr std::uint8_t kFirstFailure = 0x80;
inline constexpr std::uint8_t kProtocolError = 0x82;
inline constexpr std::uint8_t kUnsupportedVersion = 0x84;
inline constexpr std::uint8_t kClientIdNotValid = 0x85;
inline constexpr std::uint8_t kBadCredentials = 0x86;
inline constexpr std::uint8_t kNotAuthorized = 0x87;
inline constexpr std::uint8_t kPacketTooLarge = 0x95;
inline constexpr std::uint8_t kReceiveMaximumExceeded = 0x93;

// The largest a packet's remaining length can say.
inline constexpr std::uint32_t kLargestRemainingLength = 268'435'455;

// Always with a clean start: the client sends again itself what was on its
// way, and a viewer subscribes again.
struct Connect {
    std::string clientId;
    std::uint16_t keepAliveSeconds = 0;
    std::optional<Credentials> credentials;
    std::optional<Message> will; // at QoS 1
    // What the broker may send this client, at most: a packet's size, and
    // QoS 1 and 2 messages not yet acknowledged.
    std::uint32_t maximumPacketSize = kLargestRemainingLength;
    std::uint16_t receiveMaximum = 65535;
};

std::string encodeConnect(const Connect& connect);
// At QoS 1.
std::string encodePublish(const Message& message, std::uint16_t id, bool duplicate);
// PUBACK, PUBREC, PUBREL or PUBCOMP, with success.
std::string encodeAcknowledgement(PacketType type, std::uint16_t id);
// One filter, at QoS 1 at most.
std::string encodeSubscribe(std::uint16_t id, std::string_view filter);
std::string encodePingreq();
// A normal disconnection, or one with that reason.
std::string encodeDisconnect(std::uint8_t reason = kSuccess);

// A packet as it came, its remaining length within the bound.
struct Packet {
    PacketType type;
    std::uint8_t flags;
    std::string body;
};

// Cuts the broker's bytes into packets. A remaining length past the bound
// is refused from its header alone, before any byte of it is kept.
class PacketReader {
public:
    explicit PacketReader(std::uint32_t largest)
        : largest_(largest)
    {}

    enum class Status { Incomplete, Ready, TooLarge, Malformed };
    // Takes what it can of the bytes (size is left with those it did not
    // take: none but where a packet is ready or refused); Ready leaves the
    // packet in packet().
    Status feed(const char*& bytes, std::size_t& size);
    Packet& packet() { return packet_; }
    // What the last refused header said, for the message.
    std::uint64_t refusedLength() const { return length_; }

private:
    std::uint32_t largest_;
    std::uint8_t first_ = 0;
    bool haveFirst_ = false;
    std::uint64_t length_ = 0;
    unsigned lengthBytes_ = 0;
    bool haveLength_ = false;
    Packet packet_{};
};

struct Connack {
    bool sessionPresent = false;
    std::uint8_t reason = kSuccess;
    std::optional<std::uint16_t> receiveMaximum;
    std::optional<std::uint32_t> maximumPacketSize;
    std::optional<std::uint16_t> serverKeepAlive;
    std::optional<std::uint8_t> maximumQos;
    std::string reasonString;
};

struct PublishIn {
    Message message;
    int qos = 0;
    std::uint16_t id = 0;
    // The topic is not well-formed UTF-8, or holds U+0000: the message
    // can be acknowledged, never taken.
    bool topicMalformed = false;
};

struct Acknowledgement {
    std::uint16_t id = 0;
    std::uint8_t reason = kSuccess;
    std::string reasonString;
};

struct Suback {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> reasons;
};

struct DisconnectIn {
    std::uint8_t reason = kSuccess;
    std::string reasonString;
};

// Each is none where the body does not hold what the standard says.
std::optional<Connack> decodeConnack(const Packet& packet);
std::optional<PublishIn> decodePublish(const Packet& packet);
std::optional<Acknowledgement> decodeAcknowledgement(const Packet& packet);
std::optional<Suback> decodeSuback(const Packet& packet);
std::optional<DisconnectIn> decodeDisconnect(const Packet& packet);

// Well-formed UTF-8, with no U+0000, as the standard asks of every string.
bool wellFormedUtf8(std::string_view text);

// "non autorisé (0x87)": a reason code, in French.
std::string reasonText(std::uint8_t reason);

} // namespace lecport::publish::mqtt
