// SPDX-License-Identifier: MIT
#include "mosquitto_client.h"

#include "port/error_texts.h"
#include "publish_error.h"
#include "tls_diagnosis.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

namespace lecport::publish {

namespace {

using namespace std::chrono;
using Kind = PublishError::Kind;

// Once a connection was lost: 1 s, then twice as long each time, 30 s at
// most.
constexpr unsigned kFirstRetry = 1;
constexpr unsigned kLongestRetry = 30;
// QoS 1 messages on their way at once.
constexpr unsigned kInFlight = 100;

// One for the whole process: the library's initialisation must not run in two threads at once, so
// the first client built does it and any other built meanwhile waits.
std::once_flag libraryReady;

std::string named(const BrokerAddress& broker)
{
    return "le courtier " + broker.text();
}

// errno belongs to each thread, so the connecting thread has to hand over its own along with the
// result; read in connect() it would be another's.
struct Outcome {
    int result;
    int error; // errno, where the result is MOSQ_ERR_ERRNO
};

} // namespace

MosquittoClient::MosquittoClient()
{
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
}

// Nothing is freed where connect() never made a handle, or where it gave up on a thread that may
// still be inside mosquitto_connect() with it. Otherwise the loop is stopped first, by force since
// no disconnection may have been asked, because its callbacks use both the handle and this object.
MosquittoClient::~MosquittoClient()
{
    if (!handle_ || abandoned_)
        return;
    if (looping_)
        mosquitto_loop_stop(handle_, true);
    mosquitto_destroy(handle_);
}

// Goes in two stages under one deadline: a detached thread opens the connection, then the
// library's loop thread brings the broker's answer through onConnect(), or a loss through
// onDisconnect() or onLog(). Call it once for each client, as the state of the first answer is not
// reset. The events are kept by address and must outlive the connection.
void MosquittoClient::connect(const Connection& connection, milliseconds within, MqttEvents& events)
{
    // Shared by both waits: of 5 s, a connection that takes 3 s leaves 2 s for the broker's
    // answer.
    const auto deadline = steady_clock::now() + within;
    const BrokerAddress& broker = connection.broker;
    events_ = &events;
    // The last argument comes back to each callback as self, which is how the static functions
    // find their client.
    handle_ = mosquitto_new(connection.clientId.c_str(), connection.cleanSession, this);
    if (!handle_)
        throw PublishError(Kind::Unreachable, "libmosquitto ne peut pas créer de client : " + errorCause(errno));
    // The callbacks are set before any connection is tried, so that neither an early answer nor an
    // early error is missed.
    mosquitto_connect_callback_set(handle_, onConnect);
    mosquitto_log_callback_set(handle_, onLog);
    mosquitto_disconnect_callback_set(handle_, onDisconnect);
    mosquitto_publish_callback_set(handle_, onPublish);
    mosquitto_message_callback_set(handle_, onMessage);
    mosquitto_reconnect_delay_set(handle_, kFirstRetry, kLongestRetry, true);
    mosquitto_max_inflight_messages_set(handle_, kInFlight);
    // The will and the credentials travel in the CONNECT packet, so they must be set before
    // mosquitto_connect(). The 1 is the will's QoS.
    if (const auto& will = connection.will)
        mosquitto_will_set(handle_, will->topic.c_str(), static_cast<int>(will->payload.size()), will->payload.data(),
                           1, will->retained);
    // A null password sends the user name alone, which is not the same to the protocol as sending
    // an empty password.
    if (connection.credentials)
        mosquitto_username_pw_set(handle_, connection.credentials->user.c_str(),
                                  connection.credentials->password.empty() ? nullptr
                                                                           : connection.credentials->password.c_str());
    // The system's authorities are asked for before mosquitto_tls_set(), which refuses a call that
    // names neither a file nor a directory unless that option is on. The 1 given to
    // mosquitto_tls_opts_set() requires the broker's certificate to be verified; the nulls after
    // it keep the library's defaults.
    if (broker.tls) {
        if (!connection.caFile)
            mosquitto_int_option(handle_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (mosquitto_tls_set(handle_, connection.caFile ? connection.caFile->c_str() : nullptr, nullptr, nullptr,
                              nullptr, nullptr)
                != MOSQ_ERR_SUCCESS
            || mosquitto_tls_opts_set(handle_, 1, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
            throw PublishError(Kind::BadSetting,
                               "le fichier d'autorités " + connection.caFile.value_or("du système")
                                   + " ne peut pas être lu : " + errorCause(errno));
    }

    // The connection, the name's lookup and the TLS handshake included, in a
    // thread of its own: none of them has a bound of its own.
    auto outcome = std::make_shared<std::promise<Outcome>>();
    // The promise is shared with the thread: should the wait below give up, connect() throws and
    // its locals go, yet the thread still has a place to leave its result.
    std::future<Outcome> answered = outcome->get_future();
    // Captures copies, as the connection given to connect() may be gone before a slow thread ends.
    std::thread([handle = handle_, broker, keepAlive = connection.keepAliveSeconds, outcome] {
        const int result = mosquitto_connect(handle, broker.host.c_str(), broker.port, keepAlive);
        outcome->set_value({result, errno});
    }).detach();
    // abandoned_ is set before the throw so that the destructor leaves the handle alone: from here
    // the detached thread may go on using it for as long as it runs.
    if (answered.wait_until(deadline) != std::future_status::ready) {
        abandoned_ = true;
        throw PublishError(Kind::NoAnswer,
                           named(broker) + " ne répond pas en " + std::to_string(duration_cast<seconds>(within).count())
                               + " s : la machine est-elle allumée, le port est-il le bon ?");
    }
    const Outcome connected = answered.get();
    switch (connected.result) {
    case MOSQ_ERR_SUCCESS:
        break;
    case MOSQ_ERR_EAI:
        throw PublishError(Kind::UnknownHost,
                           named(broker) + " est introuvable : le nom « " + broker.host + " » ne se résout pas.");
    case MOSQ_ERR_ERRNO:
        throw PublishError(Kind::Unreachable,
                           named(broker) + " ne peut pas être joint : " + errorCause(connected.error) + ".");
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        throw PublishError(Kind::CertificateRefused,
                           named(broker) + " est refusé : "
                               + certificateRefusal(broker, connection.caFile,
                                                    duration_cast<milliseconds>(deadline - steady_clock::now()))
                               + ".");
    default:
        throw PublishError(Kind::Unreachable,
                           named(broker) + " ne peut pas être joint : " + mosquitto_strerror(connected.result) + ".");
    }

    // Started only once the connection is open. From here the callbacks run on the loop's thread,
    // hence the mutex around the first answer and the atomic connectedOnce_.
    mosquitto_loop_start(handle_);
    looping_ = true;
    std::unique_lock lock(mutex_);
    // The condition is tested before the first sleep, so an answer that came before this line is
    // not missed. On a timeout the loop still runs, and the destructor stops it.
    if (!answered_.wait_until(lock, deadline, [this] { return firstAnswer_ || firstLoss_; }))
        throw PublishError(Kind::NoAnswer,
                           named(broker) + " accepte la connexion mais ne répond pas en "
                               + std::to_string(duration_cast<seconds>(within).count())
                               + " s : est-ce bien un courtier MQTT ?");
    // The TLS handshake goes on in the loop: a certificate refused shows as
    // the connection lost before any answer.
    if (!firstAnswer_) {
        lock.unlock();
        if (firstLossReason_ == MOSQ_ERR_KEEPALIVE)
            throw PublishError(Kind::NoAnswer,
                               named(broker)
                                   + " accepte la connexion mais ne répond pas : est-ce bien"
                                     " un courtier MQTT ?");
        // Over TLS, a loss before any answer, a keep-alive timeout aside, is put down to the
        // certificate and certificateRefusal() is asked for the reason. It is given one second at
        // least: with 200 ms left it gets 1000, so connect() can last longer than within.
        if (broker.tls)
            throw PublishError(
                Kind::CertificateRefused,
                named(broker) + " est refusé : "
                    + certificateRefusal(
                        broker, connection.caFile,
                        std::max(milliseconds(1000), duration_cast<milliseconds>(deadline - steady_clock::now())))
                    + ".");
        throw PublishError(Kind::Unreachable, named(broker) + " ferme la connexion avant toute réponse.");
    }
    // These are the return codes of MQTT 3.1.1: 0 accepts, 4 is a wrong user or password, 5 is not
    // authorised. A broker that refuses usually closes the connection next, so both an answer and
    // a loss may be recorded; the answer is looked at first, as it says more.
    switch (*firstAnswer_) {
    case 0:
        // Turns the callbacks over: until now they recorded for connect(), from now on they call
        // the events.
        connectedOnce_ = true;
        return;
    case 4:
    case 5: // what mosquitto answers a wrong password too
        throw PublishError(Kind::CredentialsRefused,
                           connection.credentials ? named(broker)
                                   + " refuse l'utilisateur ou le mot de passe du fichier d'identifiants,"
                                     " ou ne les autorise pas."
                                                  : named(broker)
                                   + " n'accepte pas de client sans identifiants : donnez-les par"
                                     " --publish-credentials.");
    default:
        throw PublishError(Kind::Unreachable,
                           named(broker) + " refuse la connexion : " + mosquitto_connack_string(*firstAnswer_) + ".");
    }
}

// The id set by the library is the one onPublish() later passes to acknowledged(), by which the
// caller matches the two. The payload goes with its length and may hold zero bytes; the topic ends
// at its first one.
std::optional<int> MosquittoClient::publish(const Message& message)
{
    int id = 0;
    if (mosquitto_publish(handle_, &id, message.topic.c_str(), static_cast<int>(message.payload.size()),
                          message.payload.data(), 1, message.retained)
        != MOSQ_ERR_SUCCESS)
        return std::nullopt;
    return id;
}

void MosquittoClient::subscribe(const std::string& pattern)
{
    mosquitto_subscribe(handle_, nullptr, pattern.c_str(), 1);
}

// The order matters: without force, mosquitto_loop_stop() waits for the thread to end, and it ends
// only once a disconnection was asked. Clearing looping_ keeps the destructor from stopping the
// loop a second time.
void MosquittoClient::disconnect()
{
    mosquitto_disconnect(handle_);
    if (looping_)
        mosquitto_loop_stop(handle_, false);
    looping_ = false;
}

void MosquittoClient::onConnect(mosquitto*, void* self, int answer)
{
    auto& client = *static_cast<MosquittoClient*>(self);
    if (!client.connectedOnce_) {
        {
            const std::lock_guard lock(client.mutex_);
            // Only the first answer counts: the loop may retry by itself, and a later answer must
            // not replace the one connect() waits for.
            if (!client.firstAnswer_)
                client.firstAnswer_ = answer;
        }
        client.answered_.notify_all();
        return;
    }
    // A reconnection that the broker refuses is not told to the events.
    if (answer == 0)
        client.events_->reconnected();
}

void MosquittoClient::onDisconnect(mosquitto*, void* self, int reason)
{
    auto& client = *static_cast<MosquittoClient*>(self);
    if (client.connectedOnce_) {
        client.events_->disconnected();
        return;
    }
    {
        const std::lock_guard lock(client.mutex_);
        // Wakes connect(), which would otherwise wait until its deadline for an answer that this
        // connection can no longer bring.
        client.firstLoss_ = true;
        client.firstLossReason_ = reason;
    }
    client.answered_.notify_all();
}

// A TLS handshake that fails after the connection is begun is only ever
// told in the library's log, and the loop retries it.
void MosquittoClient::onLog(mosquitto*, void* self, int level, const char* text)
{
    auto& client = *static_cast<MosquittoClient*>(self);
    // The library's message is recognised by its opening words. No reason is recorded, so
    // firstLossReason_ keeps its value and connect() goes on to its TLS case.
    if (client.connectedOnce_ || level != MOSQ_LOG_ERR || !std::string_view(text).starts_with("OpenSSL Error"))
        return;
    {
        const std::lock_guard lock(client.mutex_);
        client.firstLoss_ = true;
    }
    client.answered_.notify_all();
}

// Runs on the loop's thread, so it can come before publish() has returned that same id to its
// caller.
void MosquittoClient::onPublish(mosquitto*, void* self, int messageId)
{
    static_cast<MosquittoClient*>(self)->events_->acknowledged(messageId);
}

// The library frees the message once the callback returns, so topic and payload are copied here.
// The payload has no terminator, hence its length.
void MosquittoClient::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    static_cast<MosquittoClient*>(self)->events_->received(
        {message->topic,
         std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
         message->retain});
}

} // namespace lecport::publish
