// SPDX-License-Identifier: MIT
//
// "Bancs du réseau" as benches-bench.py measures it: the window, tall
// enough to show every row, on the broker at that port. Once it shows a
// bench (the probe the script leaves retained), its subscriptions hold,
// and it says so on its standard output; it then repaints the whole window
// every 100 ms, timing each repaint, and measures how late its event loop
// comes to a timer of 10 ms, until a line comes on its standard input; it
// prints what each bench's history holds, the repaints' times and the
// lateness, as JSON. With a bench's ID, that bench's chronogram is open,
// from the moment the bench is shown, and repainted as it would be.
//   benches_window PORT [ID]
#include "window/benches_window.h"
#include "publish/broker_connection.h"
#include "window/application.h"
#include "window/benches_model.h"

#include <QHeaderView>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Repaints of the whole window, in milliseconds: on the wall clock, and of
// the thread's own processor time, which a machine busy with other
// programs does not stretch by taking the processor away.
class Timings {
public:
    void repaint(QWidget& window)
    {
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        const auto start = std::chrono::steady_clock::now();
        window.repaint();
        wall_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        processor_.push_back(static_cast<double>(after.tv_sec - before.tv_sec) * 1e3
                             + static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6);
    }

    std::string json()
    {
        char text[256];
        std::snprintf(text, sizeof text,
                      "{\"repaints\":%zu,\"median_ms\":%.3f,\"worst_ms\":%.3f,\"processor_median_ms\":%.3f,"
                      "\"processor_worst_ms\":%.3f}",
                      wall_.size(), median(wall_), worst(wall_), median(processor_), worst(processor_));
        return text;
    }

private:
    static double median(std::vector<double>& times)
    {
        std::sort(times.begin(), times.end());
        return times.empty() ? 0 : times[times.size() / 2];
    }
    static double worst(const std::vector<double>& times)
    {
        return times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    }

    std::vector<double> wall_;
    std::vector<double> processor_;
};

// How late the event loop comes to a timer: what a user's click waits.
class Lateness {
public:
    void expected(std::chrono::steady_clock::time_point at) { at_ = at; }
    void came()
    {
        const auto now = std::chrono::steady_clock::now();
        if (at_)
            late_.push_back(std::chrono::duration<double, std::milli>(now - *at_).count());
    }

    std::string json()
    {
        std::sort(late_.begin(), late_.end());
        const auto at = [this](double share) {
            return late_.empty() ? 0
                                 : late_[std::min(late_.size() - 1, static_cast<std::size_t>(share * late_.size()))];
        };
        char text[160];
        std::snprintf(text, sizeof text, "{\"timers\":%zu,\"median_ms\":%.3f,\"p99_ms\":%.3f,\"worst_ms\":%.3f}",
                      late_.size(), at(0.5), at(0.99), late_.empty() ? 0 : late_.back());
        return text;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> at_;
    std::vector<double> late_;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: benches_window PORT [ID]\n", stderr);
        return 2;
    }
    const std::string opened = argc == 3 ? argv[2] : "";
    lecport::Application application(argc, argv);
    lecport::BenchesWindow window([] { return std::make_unique<lecport::publish::BrokerConnection>(); }, {});
    // Tall enough for the fifty rows of benches-bench.py, whatever a row's
    // height, with room for the controls.
    window.resize(1280, 50 * window.table().verticalHeader()->defaultSectionSize() + 300);
    window.show();
    window.connectTo(QStringLiteral("mqtt://127.0.0.1:") + QString::fromLatin1(argv[1]));

    Timings loaded;
    Timings quiet;
    bool said = false;
    QTimer measure;
    measure.setInterval(100);
    QObject::connect(&measure, &QTimer::timeout, &window, [&] {
        // The probe's retained bench comes once the subscriptions hold.
        if (!said && window.model().rowCount() > 0) {
            said = true;
            std::puts("subscribed");
            std::fflush(stdout);
        }
        if (window.model().rowCount() > 0)
            loaded.repaint(window);
        if (!opened.empty() && !window.chronogramOf(opened))
            for (int row = 0; row < window.model().rowCount(); ++row)
                if (window.model().benchAt(row)->id == opened)
                    window.openRow(row);
    });
    measure.start();

    // A timer of 10 ms, each time from when it was set.
    Lateness lateness;
    QTimer probe;
    probe.setSingleShot(true);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
        lateness.came();
        lateness.expected(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        probe.start(10);
    });
    lateness.expected(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    probe.start(10);

    // The watches have ended: a few frames more take in what came last,
    // then the repaints of a machine left to the window.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        input.setEnabled(false);
        measure.stop();
        probe.stop();
        QTimer::singleShot(300, &window, [&] {
            for (int i = 0; i < 50; ++i)
                quiet.repaint(window);
            application.quit();
        });
    });
    application.exec();

    std::string benches;
    for (int row = 0; row < window.model().rowCount(); ++row) {
        const auto* bench = window.model().benchAt(row);
        benches += (benches.empty() ? "" : ",") + std::string("\"") + bench->id
            + "\":" + std::to_string(bench->nodes[0].history.size() + bench->nodes[0].history.dropped());
    }
    const int rows = window.table().rowAt(window.table().viewport()->height() - 1);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"benches\":{%s},\"loaded\":%s,\"quiet\":%s,\"lateness\":%s,\"rows_shown\":%d,\"peak_mib\":%.1f}\n",
                benches.c_str(), loaded.json().c_str(), quiet.json().c_str(), lateness.json().c_str(),
                rows < 0 ? window.model().rowCount() : rows + 1, static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
