// SPDX-License-Identifier: MIT
//
// What a watch's publishing is measured against: a bare libmosquitto
// client that publishes COUNT messages of a change's shape, at QoS 1, with
// the watch's window of 1,000 in flight, as fast as the broker
// acknowledges them, and ends once the broker acknowledged them all.
//   bare_publisher HOST PORT TOPIC COUNT
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::atomic<long> acknowledged{0};

void onPublish(mosquitto*, void*, int)
{
    acknowledged.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fputs("usage: bare_publisher HOST PORT TOPIC COUNT\n", stderr);
        return 2;
    }
    const long count = std::stol(argv[4]);
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_max_inflight_messages_set(client, 1000);
    mosquitto_publish_callback_set(client, onPublish);
    if (mosquitto_connect(client, argv[1], std::stoi(argv[2]), 5) != MOSQ_ERR_SUCCESS) {
        std::fputs("bare_publisher: no broker\n", stderr);
        return 1;
    }
    mosquitto_loop_start(client);
    char payload[160];
    for (long n = 0; n < count; ++n) {
        const int size = std::snprintf(payload, sizeof payload,
                                       R"({"bits_changes":"00000001","heure":"2026-12-17T10:04:58.657410+01:00",)"
                                       R"("numero":%ld,"secondes":12.000250,"valeur":%ld})",
                                       n, n % 256);
        // The window: no more on their way than the watch lets be.
        while (n - acknowledged.load(std::memory_order_relaxed) >= 1000)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        mosquitto_publish(client, nullptr, argv[3], size, payload, 1, false);
    }
    while (acknowledged.load() < count)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}
