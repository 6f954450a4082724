// SPDX-License-Identifier: MIT
//
// "Bancs du réseau" as benches-bench.py measures it: the window, tall
// enough to show every row, on the broker at that port. Once subscribed it
// says so on its standard output; it then repaints the whole window every
// 100 ms, timing each repaint, until a line comes on its standard input,
// and prints what each bench's history holds and the repaints' times, as
// JSON.
//   benches_window PORT
#include "window/benches_window.h"
#include "publish/mosquitto_client.h"
#include "window/application.h"
#include "window/benches_model.h"

#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: benches_window PORT\n", stderr);
        return 2;
    }
    lecport::Application application(argc, argv);
    lecport::BenchesWindow window([] { return std::make_unique<lecport::publish::MosquittoClient>(); }, {});
    window.resize(1280, 2700);
    window.show();
    window.connectTo(QStringLiteral("mqtt://127.0.0.1:") + QString::fromLatin1(argv[1]));

    // Milliseconds: on the wall clock, and of the thread's own processor
    // time, which a machine busy with fifty watches and a broker does not
    // stretch by taking the processor away.
    std::vector<double> repaints;
    std::vector<double> processor;
    bool said = false;
    QTimer measure;
    measure.setInterval(100);
    QObject::connect(&measure, &QTimer::timeout, &window, [&] {
        if (!said && window.statusText().startsWith(QStringLiteral("Connecté"))) {
            said = true;
            std::puts("subscribed");
            std::fflush(stdout);
        }
        if (window.model().rowCount() == 0)
            return;
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        const auto start = std::chrono::steady_clock::now();
        window.repaint();
        repaints.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        processor.push_back(static_cast<double>(after.tv_sec - before.tv_sec) * 1e3
                            + static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6);
    });
    measure.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        input.setEnabled(false);
        // A few frames more: what came last is taken in before the counts.
        QTimer::singleShot(300, &window, [&] { application.quit(); });
    });
    application.exec();

    std::string benches;
    for (int row = 0; row < window.model().rowCount(); ++row) {
        const auto* bench = window.model().benchAt(row);
        benches += (benches.empty() ? "" : ",") + std::string("\"") + bench->id
            + "\":" + std::to_string(bench->history.size() + bench->history.dropped());
    }
    const auto medianAndWorst = [](std::vector<double>& times) {
        std::sort(times.begin(), times.end());
        return times.empty() ? std::pair{0.0, 0.0} : std::pair{times[times.size() / 2], times.back()};
    };
    const auto [median, worst] = medianAndWorst(repaints);
    const auto [processorMedian, processorWorst] = medianAndWorst(processor);
    const int rows = window.table().rowAt(window.table().viewport()->height() - 1);
    std::printf("{\"benches\":{%s},\"repaints\":%zu,\"median_ms\":%.3f,\"worst_ms\":%.3f,"
                "\"processor_median_ms\":%.3f,\"processor_worst_ms\":%.3f,\"rows_shown\":%d}\n",
                benches.c_str(), repaints.size(), median, worst, processorMedian, processorWorst,
                rows < 0 ? window.model().rowCount() : rows + 1);
    return 0;
}
