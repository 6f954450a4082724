// SPDX-License-Identifier: MIT
#include "broker_connection.h"

#include "mqtt_packets.h"
#include "port/error_texts.h"
#include "publish_error.h"
#include "quiet_thread.h"
#include "tls.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lecport::publish {

namespace {

using namespace std::chrono;
using Clock = steady_clock;
using Kind = PublishError::Kind;

// Once a connection was lost: 1 s, then twice as long each time, 30 s at
// most.
constexpr milliseconds kFirstRetry{1000};
// The waits are 1000, 2000, 4000, 8000 and 16000 ms, then 30000 ms where doubling would give
// 32000. A connection that succeeds starts the series again.
constexpr milliseconds kLongestRetry{30000};
// readSome() takes up to 16 of these before it returns, so one pass reads at most 256 KiB.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

std::string named(const BrokerAddress& broker)
{
    return "le courtier " + broker.text();
}

// An ID of 23 letters and digits, which every broker must take, made from
// the whole one: two benches' whole IDs make two of these.
std::string shortClientId(const std::string& whole)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(whole.data(), whole.size(), digest, &size, EVP_sha256(), nullptr);
    // 7 letters and the first 8 bytes of the digest as 16 hexadecimal digits make the 23
    // characters. The same whole ID gives the same short one, so the broker sees one client across
    // reconnections.
    std::string id = "lecport";
    char hex[3];
    for (unsigned i = 0; i < 8 && i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        id += hex;
    }
    return id;
}

} // namespace

// What the caller's thread and the loop's thread have in common. publish() puts a packet in
// outgoing, release() copies it to toWrite as the quota allows, and the loop moves toWrite to its
// session's out_, so the socket and OpenSSL are used by the loop's thread alone. Both sides hold
// it by shared_ptr: a loop left to end by itself still has valid state. The fields before the
// mutex are set before the thread starts and not reassigned afterwards.
struct BrokerConnection::Shared {
    Connection connection;
    std::unique_ptr<TlsContext> tls;
    milliseconds answerBound{0};
    // An eventfd that the loop polls beside its socket. It stays -1 until connect() makes it,
    // which the destructor checks, and it closes with the last owner, so a late wakeLoop() cannot
    // write to a closed descriptor.
    int wake = -1;

    std::mutex mutex; // guards what follows, to the events
    std::condition_variable changed;
    // Set by endLoop() and not taken back: a new connect() makes a new Shared instead.
    bool stopping = false;
    bool withWill = false; // the stop asks the broker for the will
    bool connected = false;
    bool finished = false;
    // The first attempt is over, well or badly, and connect() may stop waiting; firstFailure then
    // holds a value if it went badly.
    bool firstDone = false;
    std::optional<PublishError> firstFailure;
    // The QoS 1 messages on their way, in the order they were given: those
    // sent on this connection and not yet acknowledged, then those that
    // wait for the broker's quota. Each kept as its packet.
    struct Outgoing {
        std::uint16_t id;
        // Stored whole, with its ID and without the DUP flag, which goes on the copy that is sent.
        // sentOnce outlives a connection, while inFlight is cleared at the start of the next one.
        std::string packet;
        bool sentOnce = false;
        bool inFlight = false;
    };
    // A list, because byId and waiting keep iterators into it: adding a message or erasing another
    // one leaves them valid. It must be declared before waiting, whose initial value is its end.
    std::list<Outgoing> outgoing;
    // The first of them not sent on this connection.
    std::list<Outgoing>::iterator waiting = outgoing.end();
    std::unordered_map<std::uint16_t, std::list<Outgoing>::iterator> byId;
    // IDs of subscriptions sent and not yet answered, kept so that freeId() does not give them to
    // a message.
    std::unordered_set<std::uint16_t> subscribing;
    // IDs that publish() has returned for messages over the broker's limit. They wait here so that
    // the refusal is told from the loop's thread, like the other events.
    std::vector<int> refusedTooLarge;
    // How many entries of outgoing have their inFlight flag set; the two must change together, or
    // release() would send too much or stall.
    std::size_t inFlight = 0;
    std::uint16_t quota = 65535;
    std::uint32_t brokerLargest = mqtt::kLargestRemainingLength;
    std::uint16_t nextId = 1;
    std::string toWrite;
    // Someone has already woken the loop for what it has not yet taken. Three messages published
    // between two passes of the loop thus cost one write to the eventfd, not three.
    bool wakePending = false;
    std::vector<std::string> subscriptions;

    // Held while a handler runs, so that endLoop() can wait for it to finish before it takes the
    // events away. It is apart from mutex because a handler may call publish(), which locks that
    // one.
    std::mutex eventsMutex;
    MqttEvents* events = nullptr;

    ~Shared()
    {
        if (wake >= 0)
            close(wake);
    }

    // Must be called without mutex held. A handler must not disconnect its own connection, since
    // endLoop() would lock eventsMutex a second time on the same thread.
    template <typename Call> void tell(Call call)
    {
        const std::lock_guard lock(eventsMutex);
        if (events)
            call(*events);
    }

    void wakeLoop()
    {
        // The eventfd adds this to its counter, so a wake given before the loop polls is kept
        // until then. The result can be ignored: a full counter would make the write fail, but it
        // is then readable already.
        const std::uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }

    // Under mutex: an ID no message nor subscription on its way has.
    std::uint16_t freeId()
    {
        for (;;) {
            const std::uint16_t id = nextId;
            // Packet IDs run from 1 to 65535, as MQTT gives 0 no use as one, so 65535 is followed
            // by 1. Going on from the last ID, not from the lowest free one, puts off the reuse of
            // an ID just released.
            nextId = static_cast<std::uint16_t>(nextId == 65535 ? 1 : nextId + 1);
            if (!byId.contains(id) && !subscribing.contains(id))
                return id;
        }
    }

    // Under mutex: as many of those that wait as the broker's quota lets,
    // from the first not yet sent on this connection.
    void release()
    {
        // With a quota of 20, 20 messages in flight and 5 waiting, nothing goes; one
        // acknowledgement brings inFlight to 19 and lets exactly one more out. Entries before
        // waiting are in flight and those from it on are not, which handle() relies on when it
        // erases.
        for (; waiting != outgoing.end() && inFlight < quota; ++waiting) {
            Outgoing& message = *waiting;
            const std::size_t start = toWrite.size();
            toWrite += message.packet;
            // The flag belongs to the first byte of the packet, hence the position noted before
            // appending: 0x32 becomes 0x3A. It tells the broker that it may have had this message
            // on an earlier connection.
            if (message.sentOnce)
                toWrite[start] = static_cast<char>(toWrite[start] | 0x08); // DUP
            message.sentOnce = true;
            message.inFlight = true;
            ++inFlight;
        }
    }
};

namespace {

using Shared = BrokerConnection::Shared;

// One connection to the broker, from its socket to its end.
class Session {
public:
    // One deadline covers the TCP connection, the TLS handshake and the broker's answer together;
    // serve() does not use it.
    Session(Shared& shared, Clock::time_point deadline)
        : shared_(shared)
        , deadline_(deadline)
        , reader_(shared.connection.largestPacket)
    {}
    ~Session()
    {
        if (ssl_)
            SSL_free(ssl_);
        if (socket_ >= 0)
            close(socket_);
        // OpenSSL keeps its errors in a queue of the thread, and SSL_get_error() looks at it: one
        // left over from this session could be taken for a failure of the next.
        ERR_clear_error();
    }
    // It owns the socket and the TLS session, and a copy would release them twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Resolves, connects, shakes hands where TLS, and has the broker accept
    // the client under that ID; the refusal otherwise. An ID refused is
    // said by its reason code in refusedId.
    std::optional<PublishError> open(const std::string& clientId, bool& refusedId);
    // Until the connection is lost (why) or a stop is asked (nothing).
    std::optional<std::string> serve();

private:
    enum class Wait { Ready, Woken, Late };
    // The socket ready for that, the loop woken, or the deadline past.
    Wait waitFor(short events, Clock::time_point until);
    std::optional<PublishError> connectSocket();
    std::optional<PublishError> handshake();
    bool stopping();
    // Writes what it can of out_; false where the connection is lost.
    bool writeSome(std::string& why);
    // Reads what has come; false where the connection is lost.
    bool readSome(std::string& why);
    bool handle(mqtt::Packet& packet, std::string& why);
    std::optional<mqtt::Packet> readPacketUntil(Clock::time_point until, std::string& why);
    bool writeAllUntil(Clock::time_point until);

    Shared& shared_;
    Clock::time_point deadline_;
    int socket_ = -1;
    SSL* ssl_ = nullptr;
    mqtt::PacketReader reader_;
    std::string in_;
    // Bytes for the broker, possibly starting in the middle of a packet. Once a write has begun,
    // add at its end only: writeSome() takes from the front, and a repeated TLS write must find
    // the same bytes there.
    std::string out_;
    bool wantWrite_ = false; // TLS: a read needs the socket writable
    // TLS: the length of a write OpenSSL asked to repeat, which it must be
    // given again as it was.
    std::size_t repeatWrite_ = 0;
    // Zero turns off both the pings and the watch on the broker's silence.
    seconds keepAlive_{0};
    Clock::time_point lastSent_;
    Clock::time_point lastReceived_;
    // QoS 2 messages taken whose release has not come. It belongs to the session, so a new
    // connection starts with it empty.
    std::unordered_set<std::uint16_t> awaitingRelease_;
};

bool Session::stopping()
{
    // The mutex is not recursive: neither this nor waitFor(), which calls it, may run while the
    // thread holds it.
    const std::lock_guard lock(shared_.mutex);
    return shared_.stopping;
}

Session::Wait Session::waitFor(short events, Clock::time_point until)
{
    for (;;) {
        // Worked out again at each turn, so that wakes and signals do not push the deadline back.
        const auto left = duration_cast<milliseconds>(until - Clock::now());
        if (left.count() < 0)
            return Wait::Late;
        pollfd watched[2] = {{socket_, events, 0}, {shared_.wake, POLLIN, 0}};
        // The cast drops fractions, so 1 ms is added: with 0.4 ms left, poll sleeps 1 ms instead
        // of spinning on 0. With 5000 ms left it sleeps 1000 and comes round again. An interrupted
        // poll leaves revents at 0 and simply repeats.
        const int ready = poll(watched, 2, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
        if (ready < 0 && errno != EINTR)
            return Wait::Late;
        if (watched[1].revents & POLLIN) {
            // A stop, or a message given as the last connection was lost,
            // which goes once this one is made: only a stop ends the wait.
            std::uint64_t count = 0;
            (void)!read(shared_.wake, &count, sizeof count);
            // Where the socket became ready at the same moment, nothing is lost by going round:
            // poll reports it again as long as it stays ready.
            if (stopping())
                return Wait::Woken;
            continue;
        }
        if (watched[0].revents)
            return Wait::Ready;
    }
}

std::optional<PublishError> Session::connectSocket()
{
    const BrokerAddress& broker = shared_.connection.broker;
    addrinfo hints{};
    // The family stays open, so IPv4 and IPv6 addresses both come back; asking for streams avoids
    // one entry per socket type for the same address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // This call blocks and heeds neither deadline_ nor the wake descriptor, which is why connect()
    // keeps a bound of its own.
    const int resolved = getaddrinfo(broker.host.c_str(), std::to_string(broker.port).c_str(), &hints, &found);
    if (resolved == EAI_NONAME || resolved == EAI_NODATA || resolved == EAI_FAIL || resolved == EAI_AGAIN)
        return PublishError(Kind::UnknownHost,
                            named(broker) + " est introuvable : le nom « " + broker.host + " » ne se résout pas.");
    if (resolved != 0)
        return PublishError(Kind::Unreachable,
                            named(broker) + " ne peut pas être joint : " + gai_strerror(resolved) + ".");
    // Frees the list on whichever return is taken. It comes after the checks because found is set
    // only by a lookup that succeeded.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    int lastError = ECONNREFUSED;
    // Addresses are tried in the resolver's order. A refused one leads to the next, and its cause
    // is kept for the message; a stop or the deadline ends the search.
    for (const addrinfo* address = found; address; address = address->ai_next) {
        socket_ =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (socket_ < 0) {
            lastError = errno;
            continue;
        }
        const int on = 1;
        // The packets are small, and TCP would otherwise hold some back while it waits for earlier
        // ones to be acknowledged.
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(socket_, address->ai_addr, address->ai_addrlen) == 0)
            return std::nullopt;
        if (errno == EINPROGRESS) {
            switch (waitFor(POLLOUT, deadline_)) {
            case Wait::Ready: {
                int error = 0;
                socklen_t size = sizeof error;
                // A writable socket says that the attempt is over, not that it succeeded; SO_ERROR
                // tells the two apart.
                getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error == 0)
                    return std::nullopt;
                lastError = error;
                break;
            }
            case Wait::Woken:
                return PublishError(Kind::Stopped, "arrêt demandé");
            case Wait::Late:
                return PublishError(Kind::NoAnswer,
                                    named(broker) + " ne répond pas en "
                                        + std::to_string(duration_cast<seconds>(shared_.answerBound).count())
                                        + " s : la machine est-elle allumée, le port est-il le bon ?");
            }
        } else {
            lastError = errno;
        }
        close(socket_);
        // Back to -1 so that the destructor does not close the same number again, which another
        // part of the program could have been given meanwhile.
        socket_ = -1;
    }
    return PublishError(Kind::Unreachable, named(broker) + " ne peut pas être joint : " + errorCause(lastError) + ".");
}

std::optional<PublishError> Session::handshake()
{
    const BrokerAddress& broker = shared_.connection.broker;
    ssl_ = shared_.tls->session(socket_);
    if (!ssl_)
        return PublishError(Kind::Unreachable, "OpenSSL ne peut pas ouvrir de session TLS.");
    // The socket does not block, so the handshake advances in steps: OpenSSL says which direction
    // it lacks, and the same call is made again once the socket is ready for it.
    for (;;) {
        const int done = SSL_do_handshake(ssl_);
        if (done == 1)
            return std::nullopt;
        const int error = SSL_get_error(ssl_, done);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return PublishError(Kind::CertificateRefused,
                                named(broker) + " est refusé : " + handshakeRefusal(ssl_, broker) + ".");
        switch (waitFor(events, deadline_)) {
        case Wait::Ready:
            break;
        case Wait::Woken:
            return PublishError(Kind::Stopped, "arrêt demandé");
        case Wait::Late:
            return PublishError(Kind::NoAnswer,
                                named(broker)
                                    + " accepte la connexion mais la poignée de main TLS ne s'achève"
                                      " pas : le port est-il bien celui de TLS ?");
        }
    }
}

// True means that the connection holds, not that out_ is empty: what the socket would not take
// stays there for the next call.
bool Session::writeSome(std::string& why)
{
    while (!out_.empty()) {
        ssize_t written = 0;
        if (ssl_) {
            // If a write of 100 bytes must be repeated and 50 more have been added since, 100 are
            // given again, not 150. The ceiling of 1048576 bytes keeps the length within the int
            // that SSL_write takes.
            const std::size_t length = repeatWrite_ > 0 ? repeatWrite_ : std::min<std::size_t>(out_.size(), 1 << 20);
            const int done = SSL_write(ssl_, out_.data(), static_cast<int>(length));
            if (done <= 0) {
                const int error = SSL_get_error(ssl_, done);
                if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                    repeatWrite_ = length;
                    return true;
                }
                why = "la connexion TLS au courtier est coupée.";
                return false;
            }
            written = done;
            repeatWrite_ = 0;
        } else {
            // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
            // SIGPIPE, which would end the process by default.
            written = send(socket_, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (written < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return true;
                why = "la connexion au courtier est coupée : " + errorCause(errno) + ".";
                return false;
            }
        }
        out_.erase(0, static_cast<std::size_t>(written));
        // Moves only when bytes have really left, as the next ping is counted from it.
        lastSent_ = Clock::now();
    }
    return true;
}

bool Session::readSome(std::string& why)
{
    char chunk[kReadChunk];
    // A flood is read a part at a time: between parts, what waits to be
    // written is written, and its bound kept.
    for (int part = 0; part < 16; ++part) {
        ssize_t got = 0;
        wantWrite_ = false;
        if (ssl_) {
            const int done = SSL_read(ssl_, chunk, sizeof chunk);
            if (done <= 0) {
                const int error = SSL_get_error(ssl_, done);
                if (error == SSL_ERROR_WANT_READ)
                    return true;
                if (error == SSL_ERROR_WANT_WRITE) {
                    wantWrite_ = true;
                    return true;
                }
                why = error == SSL_ERROR_ZERO_RETURN ? "le courtier ferme la connexion."
                                                     : "la connexion TLS au courtier est coupée.";
                return false;
            }
            got = done;
        } else {
            got = recv(socket_, chunk, sizeof chunk, 0);
            if (got == 0) {
                why = "le courtier ferme la connexion.";
                return false;
            }
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return true;
                why = "la connexion au courtier est coupée : " + errorCause(errno) + ".";
                return false;
            }
        }
        // Bytes of an unfinished packet count too: a broker in the middle of sending a large one
        // is not silent.
        lastReceived_ = Clock::now();
        const char* bytes = chunk;
        auto left = static_cast<std::size_t>(got);
        while (left > 0) {
            // feed() moves bytes and left past what it took, so a chunk holding three packets goes
            // round three times, and the start of a fourth stays in the reader until the next
            // chunk.
            switch (reader_.feed(bytes, left)) {
            case mqtt::PacketReader::Status::Incomplete:
                break;
            case mqtt::PacketReader::Status::Ready:
                if (!handle(reader_.packet(), why))
                    return false;
                break;
            case mqtt::PacketReader::Status::TooLarge:
                out_ += mqtt::encodeDisconnect(mqtt::kPacketTooLarge);
                // The goodbye gets a single attempt, as the session ends right after. why is set
                // afterwards because a failed write would put its own cause there.
                writeSome(why);
                why = "le courtier envoie un paquet de " + std::to_string(reader_.refusedLength())
                    + " octets, plus que les " + std::to_string(shared_.connection.largestPacket)
                    + " permis, et la connexion en est quittée.";
                return false;
            case mqtt::PacketReader::Status::Malformed:
                out_ += mqtt::encodeDisconnect(0x81);
                writeSome(why);
                why = "le courtier envoie un paquet malformé, et la connexion en est quittée.";
                return false;
            }
        }
    }
    return true;
}

// False ends the session, with the cause in why. Answers are only added to out_, and go with the
// next write.
bool Session::handle(mqtt::Packet& packet, std::string& why)
{
    // Returns false so that a case can end with it in one statement.
    const auto brokeTheProtocol = [this, &why](const std::string& what) {
        out_ += mqtt::encodeDisconnect(mqtt::kProtocolError);
        std::string ignored;
        writeSome(ignored);
        why = "le courtier " + what + ", contre le protocole, et la connexion en est quittée.";
        return false;
    };
    switch (packet.type) {
    case mqtt::PacketType::Puback: {
        const auto acknowledgement = mqtt::decodeAcknowledgement(packet);
        if (!acknowledgement)
            return brokeTheProtocol("envoie un accusé de réception malformé");
        {
            const std::lock_guard lock(shared_.mutex);
            const auto found = shared_.byId.find(acknowledgement->id);
            // The inFlight test also protects waiting: a message in flight lies before it, so the
            // erasure below cannot remove the entry that waiting points to.
            if (found == shared_.byId.end() || !found->second->inFlight)
                return true; // a subscription's, or one acknowledged before a loss
            shared_.outgoing.erase(found->second);
            shared_.byId.erase(found);
            --shared_.inFlight;
            // The acknowledgement has freed a place in the quota, so the next message that waits
            // is sent at once.
            shared_.release();
            out_ += shared_.toWrite;
            shared_.toWrite.clear();
        }
        const int id = acknowledgement->id;
        // Refused or not, the message has left outgoing and is not sent again. The events are told
        // after the lock's block, so a handler may publish.
        if (acknowledgement->reason >= mqtt::kFirstFailure) {
            const std::string refusal = mqtt::reasonText(acknowledgement->reason)
                + (acknowledgement->reasonString.empty() ? "" : " : " + acknowledgement->reasonString);
            shared_.tell([id, &refusal](MqttEvents& events) { events.refused(id, refusal); });
        } else {
            shared_.tell([id](MqttEvents& events) { events.acknowledged(id); });
        }
        return true;
    }
    case mqtt::PacketType::Publish: {
        auto in = mqtt::decodePublish(packet);
        if (!in)
            return brokeTheProtocol("envoie un message malformé");
        bool take = true;
        if (in->qos == 1) {
            out_ += mqtt::encodeAcknowledgement(mqtt::PacketType::Puback, in->id);
        } else if (in->qos == 2) {
            // The message is handed over at its first arrival, not at its release. With ID 7: the
            // first one is delivered, a second before the release gets its PUBREC and nothing
            // else, and one after the release is a new message.
            if (!awaitingRelease_.contains(in->id)) {
                // Tested before the insertion: with a maximum of 10, the tenth ID is taken and an
                // eleventh ends the connection. The maximum was announced to the broker in the
                // CONNECT.
                if (awaitingRelease_.size() >= shared_.connection.receiveMaximum) {
                    out_ += mqtt::encodeDisconnect(mqtt::kReceiveMaximumExceeded);
                    std::string ignored;
                    writeSome(ignored);
                    why = "le courtier garde plus de " + std::to_string(shared_.connection.receiveMaximum)
                        + " messages sans les libérer, contre le protocole, et la connexion en est quittée.";
                    return false;
                }
                awaitingRelease_.insert(in->id);
            } else {
                take = false; // the same message, again
            }
            out_ += mqtt::encodeAcknowledgement(mqtt::PacketType::Pubrec, in->id);
        }
        if (!take)
            return true;
        // It has been acknowledged above all the same where its QoS asks for it, so that the
        // broker does not keep sending a message nobody can read.
        if (in->topicMalformed)
            shared_.tell([](MqttEvents& events) { events.unreadable(); });
        else
            shared_.tell([&in](MqttEvents& events) { events.received(in->message); });
        return true;
    }
    case mqtt::PacketType::Pubrel: {
        const auto release = mqtt::decodeAcknowledgement(packet);
        if (!release)
            return brokeTheProtocol("envoie une libération malformée");
        // An ID that is not there is no error: a release repeated by the broker gets its PUBCOMP
        // again.
        awaitingRelease_.erase(release->id);
        out_ += mqtt::encodeAcknowledgement(mqtt::PacketType::Pubcomp, release->id);
        return true;
    }
    case mqtt::PacketType::Suback: {
        const auto suback = mqtt::decodeSuback(packet);
        if (!suback)
            return brokeTheProtocol("envoie une réponse d'abonnement malformée");
        const std::lock_guard lock(shared_.mutex);
        shared_.subscribing.erase(suback->id);
        return true;
    }
    case mqtt::PacketType::Pingresp:
        // Nothing else to do for a sound one: readSome() has already noted the time at which it
        // came.
        return packet.body.empty() || brokeTheProtocol("envoie une réponse de maintien malformée");
    case mqtt::PacketType::Disconnect: {
        const auto disconnect = mqtt::decodeDisconnect(packet);
        why = "le courtier met fin à la connexion"
            + (disconnect ? " : " + mqtt::reasonText(disconnect->reason)
                       + (disconnect->reasonString.empty() ? "" : ", " + disconnect->reasonString)
                          : std::string())
            + ".";
        return false;
    }
    default:
        return brokeTheProtocol("envoie un paquet qu'un client ne reçoit pas");
    }
}

// For the exchanges with an end, the CONNECT and the last DISCONNECT; while serving, the loop
// calls writeSome() and polls by itself.
bool Session::writeAllUntil(Clock::time_point until)
{
    std::string why;
    while (!out_.empty()) {
        if (!writeSome(why))
            return false;
        if (out_.empty())
            return true;
        if (waitFor(POLLOUT, until) != Wait::Ready)
            return false;
    }
    return true;
}

// Waits for the broker's first packet. On failure why holds one of four short words, which open()
// compares and turns into a message; they are not meant for the user.
std::optional<mqtt::Packet> Session::readPacketUntil(Clock::time_point until, std::string& why)
{
    char chunk[512];
    for (;;) {
        ssize_t got = 0;
        if (ssl_) {
            const int done = SSL_read(ssl_, chunk, sizeof chunk);
            if (done <= 0) {
                const int error = SSL_get_error(ssl_, done);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    why = "closed";
                    return std::nullopt;
                }
                // Nothing to read yet, said in the same way as recv does, so that both cases fall
                // through to the wait.
                got = -1;
            } else {
                got = done;
            }
        } else {
            got = recv(socket_, chunk, sizeof chunk, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                why = "closed";
                return std::nullopt;
            }
        }
        // Reading comes before waiting: OpenSSL may already hold the answer, read together with
        // the end of the handshake, and the socket would then show nothing.
        if (got > 0) {
            const char* bytes = chunk;
            auto left = static_cast<std::size_t>(got);
            const auto status = reader_.feed(bytes, left);
            if (status == mqtt::PacketReader::Status::Ready) {
                // What came after the answer is read by serve().
                in_.assign(bytes, left);
                return std::move(reader_.packet());
            }
            if (status != mqtt::PacketReader::Status::Incomplete) {
                why = "malformed";
                return std::nullopt;
            }
            continue;
        }
        switch (waitFor(POLLIN, until)) {
        case Wait::Ready:
            break;
        case Wait::Woken:
            why = "stopped";
            return std::nullopt;
        case Wait::Late:
            why = "late";
            return std::nullopt;
        }
    }
}

std::optional<PublishError> Session::open(const std::string& clientId, bool& refusedId)
{
    const Connection& connection = shared_.connection;
    const BrokerAddress& broker = connection.broker;
    // The steps follow the protocol's layers, and each starts only if the one below succeeded.
    // Whatever they opened is released by the destructor, so a refusal can simply return.
    if (auto refused = connectSocket())
        return refused;
    if (shared_.tls)
        if (auto refused = handshake())
            return refused;
    mqtt::Connect connect{clientId,
                          static_cast<std::uint16_t>(connection.keepAliveSeconds),
                          connection.credentials,
                          connection.will,
                          shared_.connection.largestPacket,
                          shared_.connection.receiveMaximum};
    out_ = mqtt::encodeConnect(connect);
    if (!writeAllUntil(deadline_)) {
        if (stopping())
            return PublishError(Kind::Stopped, "arrêt demandé");
        return PublishError(Kind::Unreachable, named(broker) + " ferme la connexion avant toute réponse.");
    }
    std::string why;
    const auto answer = readPacketUntil(deadline_, why);
    if (!answer) {
        if (why == "stopped")
            return PublishError(Kind::Stopped, "arrêt demandé");
        if (why == "late")
            return PublishError(Kind::NoAnswer,
                                named(broker) + " accepte la connexion mais ne répond pas en "
                                    + std::to_string(duration_cast<seconds>(shared_.answerBound).count())
                                    + " s : est-ce bien un courtier MQTT ?");
        return PublishError(Kind::Unreachable, named(broker) + " ferme la connexion avant toute réponse.");
    }
    const auto connack = mqtt::decodeConnack(*answer);
    if (!connack)
        return PublishError(Kind::Unreachable, named(broker) + " répond, mais pas comme un courtier MQTT 5.");
    // The reason decides the kind of error, and whether run() tries again with a short ID. 0x01,
    // 0x02, 0x04 and 0x05 are the codes with which MQTT 3.1.1 says what the named MQTT 5 ones
    // beside them say.
    switch (connack->reason) {
    case mqtt::kSuccess:
        break;
    case 0x01:
    case mqtt::kUnsupportedVersion:
        return PublishError(Kind::Unreachable,
                            named(broker)
                                + " ne parle pas MQTT 5, que lecport parle : un courtier Mosquitto"
                                  " le parle depuis sa version 1.6.");
    case 0x02:
    case mqtt::kClientIdNotValid:
        refusedId = true;
        return PublishError(Kind::Unreachable,
                            mqtt::reasonText(connack->reason)
                                + (connack->reasonString.empty() ? "" : ", " + connack->reasonString) + ".");
    case 0x04:
    case 0x05:
    case mqtt::kBadCredentials:
    case mqtt::kNotAuthorized:
        return PublishError(Kind::CredentialsRefused,
                            connection.credentials ? named(broker)
                                    + " refuse l'utilisateur ou le mot de passe du fichier d'identifiants, ou ne les"
                                      " autorise pas."
                                                   : named(broker)
                                    + " n'accepte pas de client sans identifiants : donnez-les par"
                                      " --publish-credentials.");
    default:
        return PublishError(Kind::Unreachable,
                            named(broker) + " refuse la connexion : " + mqtt::reasonText(connack->reason)
                                + (connack->reasonString.empty() ? "" : ", " + connack->reasonString) + ".");
    }
    // The broker may impose its own delay, which then replaces the one asked for.
    keepAlive_ = seconds(connack->serverKeepAlive.value_or(static_cast<std::uint16_t>(connection.keepAliveSeconds)));
    lastSent_ = lastReceived_ = Clock::now();
    // What was on its way goes again, first and in its order, with the
    // subscriptions; only then may anything new follow.
    const std::lock_guard lock(shared_.mutex);
    // A broker that states no limit allows 65535 messages at once, the protocol's default.
    shared_.quota = connack->receiveMaximum.value_or(65535);
    shared_.brokerLargest = connack->maximumPacketSize.value_or(mqtt::kLargestRemainingLength);
    shared_.inFlight = 0;
    for (auto& message : shared_.outgoing)
        message.inFlight = false;
    // Back to the first, so that release() sends everything again. With 3 messages unacknowledged
    // and 2 that waited, the five go in their order, the first three marked DUP, as far as the new
    // quota lets them.
    shared_.waiting = shared_.outgoing.begin();
    shared_.subscribing.clear();
    for (const std::string& filter : shared_.subscriptions) {
        // Taken again for this connection, after the old ones were dropped, and different from
        // those of the messages still kept.
        const std::uint16_t id = shared_.freeId();
        shared_.subscribing.insert(id);
        shared_.toWrite += mqtt::encodeSubscribe(id, filter);
    }
    shared_.release();
    out_ += shared_.toWrite;
    shared_.toWrite.clear();
    // Under the same lock as the release: publish() refuses until then, so a new message lines up
    // behind the old ones.
    shared_.connected = true;
    return std::nullopt;
}

std::optional<std::string> Session::serve()
{
    std::string why;
    // What came with the broker's answer.
    if (!in_.empty()) {
        const char* bytes = in_.data();
        std::size_t left = in_.size();
        while (left > 0) {
            const auto status = reader_.feed(bytes, left);
            if (status == mqtt::PacketReader::Status::Ready) {
                if (!handle(reader_.packet(), why))
                    return why;
            } else if (status != mqtt::PacketReader::Status::Incomplete) {
                return "le courtier envoie un paquet malformé, et la connexion en est quittée.";
            }
        }
        in_.clear();
    }
    for (;;) {
        std::vector<int> tooLarge;
        {
            const std::lock_guard lock(shared_.mutex);
            out_ += shared_.toWrite;
            shared_.toWrite.clear();
            // Cleared together with the taking of toWrite. A message published after this block
            // sees false and writes to the eventfd, so the poll below returns for it.
            shared_.wakePending = false;
            tooLarge.swap(shared_.refusedTooLarge);
            if (shared_.stopping) {
                // The DISCONNECT goes behind what had been released before the stop. The code
                // chosen tells the broker whether to publish the will or to drop it.
                out_ += mqtt::encodeDisconnect(shared_.withWill ? mqtt::kDisconnectWithWill : mqtt::kSuccess);
                break;
            }
        }
        for (const int id : tooLarge)
            shared_.tell([id](MqttEvents& events) {
                events.refused(id, "le message est plus grand que ce que le courtier prend");
            });
        // Bounds the memory that a broker which has stopped reading can make the program use.
        if (out_.size() > shared_.connection.mostUnwritten)
            return "le courtier ne lit plus ce qu'on lui envoie, et la connexion en est quittée.";
        if (!writeSome(why))
            return why;
        const auto now = Clock::now();
        if (keepAlive_.count() > 0) {
            // With a delay of 60 s, a ping goes after 60 s without sending, and the connection is
            // given up after 90 s without receiving.
            if (now - lastReceived_ > keepAlive_ * 3 / 2)
                return "le courtier ne répond plus depuis "
                    + std::to_string(duration_cast<seconds>(now - lastReceived_).count()) + " s.";
            // With bytes still waiting to go, a ping would only queue behind them.
            if (now - lastSent_ >= keepAlive_ && out_.empty()) {
                out_ += mqtt::encodePingreq();
                if (!writeSome(why))
                    return why;
            }
        }
        // The nearer of the next ping and the end of patience, so that the poll wakes in time for
        // either.
        const auto next = keepAlive_.count() > 0 ? std::min(lastSent_ + keepAlive_, lastReceived_ + keepAlive_ * 3 / 2)
                                                 : now + seconds(1);
        // Writability is asked for only when there is a use for it: an idle socket is nearly
        // always writable, and poll would return at once without end.
        pollfd watched[2] = {{socket_, static_cast<short>(POLLIN | (out_.empty() && !wantWrite_ ? 0 : POLLOUT)), 0},
                             {shared_.wake, POLLIN, 0}};
        const auto wait = std::clamp<long long>(duration_cast<milliseconds>(next - now).count() + 1, 0, 1000);
        // What OpenSSL already holds is read without waiting.
        if (!(ssl_ && SSL_pending(ssl_) > 0) && poll(watched, 2, static_cast<int>(wait)) < 0 && errno != EINTR)
            return "la connexion au courtier est coupée : " + errorCause(errno) + ".";
        if (watched[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!read(shared_.wake, &count, sizeof count);
        }
        // A hang-up or an error is left to the read as well, which finds the cause to report. The
        // last case resumes a TLS read that was waiting to write.
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) || (ssl_ && SSL_pending(ssl_) > 0)
            || (wantWrite_ && (watched[0].revents & POLLOUT)))
            if (!readSome(why))
                return why;
    }
    writeAllUntil(Clock::now() + BrokerConnection::kClosingBound);
    return std::nullopt;
}

// The thread's body: one session after another until a stop, or until the very first attempt
// fails. It takes the pointer by value, which keeps the state alive for as long as it runs.
void run(std::shared_ptr<Shared> shared)
{
    auto retry = kFirstRetry;
    bool everConnected = false;
    std::string clientId = shared->connection.clientId;
    for (;;) {
        std::optional<PublishError> refused;
        std::optional<std::string> lost;
        bool refusedId = false;
        {
            // A session lives for this block alone, so its socket is closed before any wait for
            // the next attempt, and the new one starts with a full deadline.
            Session session(*shared, Clock::now() + shared->answerBound);
            refused = session.open(clientId, refusedId);
            // An ID the broker will not take (too long, or of characters it
            // refuses): its short form, once.
            if (refused && refusedId) {
                if (clientId == shared->connection.clientId) {
                    clientId = shortClientId(clientId);
                    // At once, without the wait of a lost connection. clientId keeps its short
                    // form afterwards, so later connections use it from the start.
                    continue;
                }
                refused = PublishError(Kind::Unreachable,
                                       named(shared->connection.broker) + " refuse l'identifiant de client « "
                                           + shared->connection.clientId + " », et sa forme courte « " + clientId
                                           + " » : " + refused->what());
            }
            if (!refused) {
                // The first success is told to connect(), which is waiting for it, and later ones
                // to the events.
                if (everConnected) {
                    shared->tell([](MqttEvents& events) { events.reconnected(); });
                } else {
                    const std::lock_guard lock(shared->mutex);
                    shared->firstDone = true;
                    shared->changed.notify_all();
                }
                everConnected = true;
                retry = kFirstRetry;
                lost = session.serve();
            }
            const std::lock_guard lock(shared->mutex);
            shared->connected = false;
        }
        // No second try for a first connection: connect() throws the cause to its caller, and the
        // events hear nothing of it.
        if (!everConnected) {
            const std::lock_guard lock(shared->mutex);
            shared->firstFailure = refused;
            shared->firstDone = true;
            shared->finished = true;
            shared->changed.notify_all();
            return;
        }
        // Once a connection has been made, a failed attempt to renew it counts as another loss: it
        // is told to the events and followed by a longer wait.
        if (refused && refused->kind() != Kind::Stopped)
            lost = refused->what();
        std::unique_lock lock(shared->mutex);
        if (shared->stopping || !lost)
            break;
        // Released for the call, because the handler may publish or subscribe, which locks the
        // same mutex.
        lock.unlock();
        const std::string why = *lost;
        shared->tell([&why](MqttEvents& events) { events.disconnected(why); });
        lock.lock();
        shared->changed.wait_for(lock, retry, [&shared] { return shared->stopping; });
        if (shared->stopping)
            break;
        retry = std::min(retry * 2, kLongestRetry);
    }
    const std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->changed.notify_all();
}

} // namespace

BrokerConnection::~BrokerConnection()
{
    disconnect();
}

void BrokerConnection::connect(const Connection& connection, milliseconds within, MqttEvents& events)
{
    // Ends the earlier connection first, which also frees loop_ for the new thread.
    disconnect();
    auto shared = std::make_shared<Shared>();
    shared->connection = connection;
    shared->answerBound = within;
    if (connection.broker.tls)
        shared->tls = std::make_unique<TlsContext>(connection.broker, connection.caFile);
    shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake < 0)
        throw PublishError(Kind::Unreachable, "le client MQTT ne peut pas démarrer : " + errorCause(errno) + ".");
    // Set before the thread starts. The object is kept by address and must live until disconnect()
    // has returned.
    shared->events = &events;
    shared_ = shared;
    loop_ = threadWithoutSignals([shared] { run(shared); });
    const auto deadline = Clock::now() + within;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // Waits in steps of 50 ms because stopAsked is a question to put, not something that can
        // wake this thread.
        if (shared->changed.wait_for(lock, milliseconds(50), [&shared] { return shared->firstDone; }))
            break;
        const bool stopAsked = connection.stopAsked && connection.stopAsked();
        // The loop has the same bound and knows better which step failed, so it gets 500 ms more
        // to say so. Past that, it is most likely held in the name's lookup.
        if (stopAsked || Clock::now() > deadline + milliseconds(500)) {
            lock.unlock();
            shared_.reset();
            endLoop(shared);
            if (stopAsked)
                throw PublishError(Kind::Stopped, "arrêt demandé pendant la connexion à " + named(connection.broker));
            throw PublishError(Kind::NoAnswer,
                               named(connection.broker) + " ne répond pas en "
                                   + std::to_string(duration_cast<seconds>(within).count())
                                   + " s : la machine est-elle allumée, le port est-il le bon ?");
        }
    }
    if (shared->firstFailure) {
        const PublishError failure = *shared->firstFailure;
        lock.unlock();
        // On a failure the loop returns right after it has set firstDone, so this does not wait
        // long.
        loop_.join();
        shared_.reset();
        throw failure;
    }
}

// Nothing returned means that the message was not taken and nobody will report on it. An ID means
// that its fate comes through the events.
std::optional<int> BrokerConnection::publish(const Message& message)
{
    if (!shared_)
        return std::nullopt;
    Shared& shared = *shared_;
    // Encoded before the lock, to hold it briefly; the ID is 0 for now because choosing one needs
    // the lock.
    std::string packet = mqtt::encodePublish(message, 0, false);
    bool wake = false;
    int id = 0;
    {
        const std::lock_guard lock(shared.mutex);
        if (!shared.connected || shared.stopping)
            return std::nullopt;
        id = shared.freeId();
        // The ID in its place, after the topic.
        const std::size_t at = packet.size() - message.payload.size() - 3;
        packet[at] = static_cast<char>(id >> 8);
        packet[at + 1] = static_cast<char>(id & 0xFF);
        if (packet.size() > shared.brokerLargest) {
            shared.refusedTooLarge.push_back(id);
        } else {
            shared.outgoing.push_back({static_cast<std::uint16_t>(id), std::move(packet)});
            const auto added = std::prev(shared.outgoing.end());
            shared.byId[static_cast<std::uint16_t>(id)] = added;
            // If others already wait, the new one stays behind them and waiting does not move.
            if (shared.waiting == shared.outgoing.end())
                shared.waiting = added;
            shared.release();
        }
        // Decided under the lock, while the write itself is done outside it.
        wake = !shared.wakePending;
        shared.wakePending = true;
    }
    if (wake)
        shared.wakeLoop();
    // The loop runs in parallel: its event for this ID can come before the caller has received the
    // ID.
    return id;
}

void BrokerConnection::subscribe(const std::string& pattern)
{
    if (!shared_)
        return;
    Shared& shared = *shared_;
    {
        const std::lock_guard lock(shared.mutex);
        // Kept even when the broker is out of reach, since open() sends the whole list at each
        // connection. Before connect(), there is nothing to keep it in.
        shared.subscriptions.push_back(pattern);
        if (!shared.connected)
            return;
        const std::uint16_t id = shared.freeId();
        shared.subscribing.insert(id);
        shared.toWrite += mqtt::encodeSubscribe(id, pattern);
    }
    shared.wakeLoop();
}

void BrokerConnection::disconnect(bool withWill)
{
    if (!shared_)
        return;
    // Moved out first: from here on publish() and subscribe() find no connection, and a second
    // disconnect() returns at once.
    const std::shared_ptr<Shared> shared = std::move(shared_);
    {
        const std::lock_guard lock(shared->mutex);
        // Must be set before endLoop() raises stopping, as the loop reads both together when it
        // sees the stop.
        shared->withWill = withWill;
    }
    endLoop(shared);
}

void BrokerConnection::endLoop(const std::shared_ptr<Shared>& shared)
{
    std::unique_lock lock(shared->mutex);
    shared->stopping = true;
    lock.unlock();
    shared->wakeLoop();
    lock.lock();
    const bool ended = shared->changed.wait_for(lock, kClosingBound, [&shared] { return shared->finished; });
    lock.unlock();
    {
        // Waits for a handler that is running, then cuts the link. After this the owner may
        // destroy the events, even where the thread goes on by itself.
        const std::lock_guard quiet(shared->eventsMutex);
        shared->events = nullptr;
    }
    // A thread still running when the process exits can crash in its
    // static destructors: it is joined. Only one held in a name's lookup,
    // which has no bound of its own, is left to end by itself.
    if (ended)
        loop_.join();
    else
        loop_.detach();
}

} // namespace lecport::publish
