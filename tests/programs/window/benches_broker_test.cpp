// SPDX-License-Identifier: MIT
//
// "Bancs du réseau" on Debian's mosquitto, which benches-broker-test.py
// starts on a free loopback port and names in LECPORT_TEST_BROKER_PORT;
// the benches are watches publishing over buses of the test's own, never
// the machine's ports.
#include "publish/broker_connection.h"
#include "publish/homie.h"
#include "record/writers.h"
#include "ui_test_support.h"
#include "window/benches_model.h"
#include "window/benches_window.h"
#include "window/chronogram.h"

#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using namespace lecport;

namespace {

// The real client, what it receives recorded as it comes: what the
// window's connection carried.
class RecordingConnection final : public publish::MqttClient, private publish::MqttEvents {
public:
    // The test and every client made by the window's factory share this through a shared_ptr, so
    // the list outlives whichever client filled it. The mutex guards received, which the test
    // reads while its window may still be connected.
    struct Topics {
        std::mutex mutex;
        std::vector<std::string> received;
    };
    explicit RecordingConnection(std::shared_ptr<Topics> topics)
        : topics_(std::move(topics))
    {}

    // Puts this object between the client and the window: the client reports here, and each report
    // goes on to the events the window passed in.
    void connect(const publish::Connection& connection, std::chrono::milliseconds within,
                 publish::MqttEvents& events) override
    {
        // Set before the client connects, because every callback below dereferences events_ and
        // one may come as soon as the client is running.
        events_ = &events;
        client_.connect(connection, within, *this);
    }
    std::optional<int> publish(const publish::Message& message) override { return client_.publish(message); }
    void subscribe(const std::string& pattern) override { client_.subscribe(pattern); }
    void disconnect(bool withWill) override { client_.disconnect(withWill); }

private:
    // The callbacks go on unchanged, so the window behaves as it would over a plain
    // BrokerConnection; received() alone does something more.
    void reconnected() override { events_->reconnected(); }
    void disconnected(const std::string& why) override { events_->disconnected(why); }
    void acknowledged(int id) override { events_->acknowledged(id); }
    void refused(int id, const std::string& why) override { events_->refused(id, why); }
    void received(const publish::Message& message) override
    {
        {
            // The topic is noted before the window hears of the message, so once the window shows
            // its effect the topic is already in the list. The block ends first so that the
            // window's handler does not run with the mutex held.
            const std::lock_guard lock(topics_->mutex);
            topics_->received.push_back(message.topic);
        }
        events_->received(message);
    }
    void unreadable() override { events_->unreadable(); }

    std::shared_ptr<Topics> topics_;
    publish::MqttEvents* events_ = nullptr;
    // Declared last and so destroyed first: topics_ and events_ are still there while the client
    // shuts down.
    publish::BrokerConnection client_;
};

// A publisher that needs to hear nothing back.
struct Deaf final : publish::MqttEvents {
    // received() and unreadable() are not overridden here and keep the base's own bodies.
    void reconnected() override {}
    void disconnected(const std::string&) override {}
    void acknowledged(int) override {}
    void refused(int, const std::string&) override {}
};

} // namespace

// Qt Test runs the slots in the order they are declared, over one broker and, for the first two
// tests, one window. The first test expects exactly two rows, so it must come before those that
// add benches, and every bench has an id of its own because rows stay from one test to the next.
class BenchesBrokerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void benchesAreFollowedAsTheyComeAndGo();
    void aRemoteChronogramHoldsExactlyWhatWasPublished_data();
    void aRemoteChronogramHoldsExactlyWhatWasPublished();
    void keystrokesNeverReachAWindowInTheClear();

private:
    // A watch of that port over a port that counts a step every 20 ms.
    QProcess& bench(const QString& name, const QString& port)
    {
        // The processes are held by pointer so that a reference returned earlier, such as "late"
        // below, stays valid when the vector grows.
        auto& process = *watches_.emplace_back(std::make_unique<QProcess>());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(LECPORT_PACED_WATCH),
                      {QStringLiteral("20000"), QStringLiteral("200"), QStringLiteral("--watch"), port,
                       QStringLiteral("--duration"), QStringLiteral("120"), QStringLiteral("--publish"), url_,
                       QStringLiteral("--bench"), name});
        // qFatal rather than QFAIL: QFAIL returns without a value, which a function returning a
        // reference cannot do.
        if (!process.waitForStarted())
            qFatal("the watch did not start");
        return process;
    }
    // Searched anew at each call, since a bench's row can change as others come; -1 while the
    // window has none of that id.
    int rowOf(const std::string& id) const
    {
        for (int row = 0; row < window_->model().rowCount(); ++row)
            if (window_->model().benchAt(row)->id == id)
                return row;
        return -1;
    }
    QString cell(const std::string& id, int column) const
    {
        // An absent bench reads as empty text, so the QTRY macros can poll a cell before its row
        // exists.
        const int row = rowOf(id);
        return row < 0 ? QString() : window_->model().index(row, column).data().toString();
    }

    QString url_;
    std::unique_ptr<BenchesWindow> window_;
    std::vector<std::unique_ptr<QProcess>> watches_;
};

// Within the keep-alive's one and a half times, with room for a slow
// machine.
constexpr int kLossBound = 20'000;
// The QTRY waits end as soon as their condition holds, so a generous bound costs time only when a
// test fails.
constexpr int kBound = 30'000;

void BenchesBrokerTest::initTestCase()
{
    // Failing here makes Qt Test skip every test function, rather than let each run into its own
    // timeout.
    const QByteArray port = qgetenv("LECPORT_TEST_BROKER_PORT");
    if (port.isEmpty())
        QFAIL("LECPORT_TEST_BROKER_PORT is not set: run this through benches-broker-test.py");
    url_ = QStringLiteral("mqtt://127.0.0.1:") + QString::fromLatin1(port);
    // The window makes its own connections through the factory. The empty Files names no
    // credentials, in keeping with the plain mqtt address.
    window_ = std::make_unique<BenchesWindow>([] { return std::make_unique<publish::BrokerConnection>(); },
                                              BenchesWindow::Files{});
    window_->show();
    window_->connectTo(url_);
    QTRY_VERIFY_WITH_TIMEOUT(window_->statusText().startsWith(QStringLiteral("Connecté")), kBound);
}

void BenchesBrokerTest::cleanupTestCase()
{
    // Killing a watch that has already ended does nothing, so those stopped by a test need no
    // special case. Waiting leaves no process running when its QProcess is destroyed.
    for (auto& watch : watches_) {
        watch->kill();
        watch->waitForFinished();
    }
    window_.reset();
}

void BenchesBrokerTest::benchesAreFollowedAsTheyComeAndGo()
{
    bench(QStringLiteral("banc-b"), QStringLiteral("Port B"));
    bench(QStringLiteral("banc-c"), QStringLiteral("Port C"));

    QTRY_COMPARE_WITH_TIMEOUT(window_->model().rowCount(), 2, kBound);
    // U+2068 and U+2069 open and close a Unicode directional isolate: the window puts them around
    // a name so that its direction cannot disturb the text beside it.
    QCOMPARE(cell("banc-b", BenchesModel::Name), QChar(0x2068) + QStringLiteral("Banc banc-b") + QChar(0x2069));
    QCOMPARE(cell("banc-b", BenchesModel::Port), QStringLiteral("Port B"));
    QCOMPARE(cell("banc-c", BenchesModel::Port), QStringLiteral("Port C"));
    QTRY_COMPARE_WITH_TIMEOUT(cell("banc-b", BenchesModel::State), QStringLiteral("prêt"), kBound);
    QTRY_COMPARE_WITH_TIMEOUT(cell("banc-c", BenchesModel::State), QStringLiteral("prêt"), kBound);
    // The counting port moves on: the byte shown follows it.
    const QString before = cell("banc-b", BenchesModel::Decimal);
    QTRY_VERIFY_WITH_TIMEOUT(cell("banc-b", BenchesModel::Decimal) != before, kBound);

    // This one watches the same port name as banc-b, so the checks that follow also show that
    // benches are told apart by id and not by port.
    QProcess& late = bench(QStringLiteral("banc-tard"), QStringLiteral("Port B"));
    QTRY_COMPARE_WITH_TIMEOUT(cell("banc-tard", BenchesModel::State), QStringLiteral("prêt"), kBound);

    // Index 0 is banc-b, as bench() appends in call order and this test runs first. A killed
    // process has no chance to say goodbye, so the loss has to reach the window through the
    // broker.
    watches_[0]->kill();
    QTRY_VERIFY_WITH_TIMEOUT(cell("banc-b", BenchesModel::State).startsWith(QStringLiteral("perdu à ")), kLossBound);
    // terminate() asks the watch to stop, which lets it announce its own end: hence "arrêté" here
    // and "perdu" above. banc-tard must stay "prêt" through both.
    watches_[1]->terminate();
    QTRY_COMPARE_WITH_TIMEOUT(cell("banc-c", BenchesModel::State), QStringLiteral("arrêté"), kBound);
    QCOMPARE(cell("banc-tard", BenchesModel::State), QStringLiteral("prêt"));
    late.terminate();
    QTRY_COMPARE_WITH_TIMEOUT(cell("banc-tard", BenchesModel::State), QStringLiteral("arrêté"), kBound);
}

void BenchesBrokerTest::aRemoteChronogramHoldsExactlyWhatWasPublished_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("bench");
    // Each data row has its own bench id. With a shared one, the "arrêté" left by the first row
    // would satisfy the second row's wait at once, before its changes had come.
    QTest::newRow("onePort") << QStringList{QStringLiteral("Port B")} << QStringLiteral("banc-seq");
    // Each port a node, merged back into the watch's changes of both.
    QTest::newRow("bothPorts") << QStringList{QStringLiteral("Port B"), QStringLiteral("Port C")}
                               << QStringLiteral("banc-seq-bc");
}

void BenchesBrokerTest::aRemoteChronogramHoldsExactlyWhatWasPublished()
{
    QFETCH(QStringList, ports);
    QFETCH(QString, bench);
    QTemporaryDir folder;
    const QString published = folder.filePath(QStringLiteral("publié.csv"));
    QStringList arguments;
    for (const QString& port : ports)
        arguments << QStringLiteral("--watch") << port;
    // The count makes the watch end by itself, so its CSV is complete when the process exits. The
    // same run writes the file and publishes, which is what makes the two comparable.
    arguments << QStringLiteral("--count") << QStringLiteral("4") << QStringLiteral("--output") << published
              << QStringLiteral("--format") << QStringLiteral("csv") << QStringLiteral("--publish") << url_
              << QStringLiteral("--bench") << bench;
    QProcess watch;
    watch.setProcessChannelMode(QProcess::ForwardedChannels);
    watch.start(QStringLiteral(LECPORT_WATCH_RECORDING), arguments);
    // This blocks without running the test's event loop, so the window may catch up only in the
    // wait for "arrêté" below. That state is taken as the sign that the changes published before
    // it have been handled.
    QVERIFY(watch.waitForFinished(kBound));
    QCOMPARE(watch.exitCode(), 0);
    const std::string id = bench.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(cell(id, BenchesModel::State), QStringLiteral("arrêté"), kBound);

    window_->openRow(rowOf(id));
    ChronogramWindow* chronogram = window_->chronogramOf(id);
    QVERIFY(chronogram && chronogram->isVisible());
    const QString saved = folder.filePath(QStringLiteral("vu.csv"));
    chronogram->saveTo(saved);

    QFile watchFile(published);
    QFile chronogramFile(saved);
    QVERIFY(watchFile.open(QIODevice::ReadOnly) && chronogramFile.open(QIODevice::ReadOnly));
    // Every change, at the bench's time to the microsecond, and no other.
    QCOMPARE(QString::fromUtf8(chronogramFile.readAll()), QString::fromUtf8(watchFile.readAll()));
}

// A bench of "Clavier" publishing in the clear, as a hostile or careless
// one would: the window, itself in the clear, is never sent its keys.
void BenchesBrokerTest::keystrokesNeverReachAWindowInTheClear()
{
    auto topics = std::make_shared<RecordingConnection::Topics>();
    // The lambda holds its own share of the list, so any client the window makes records into the
    // same one.
    BenchesWindow window([topics] { return std::make_unique<RecordingConnection>(topics); }, BenchesWindow::Files{});
    window.connectTo(url_);
    QTRY_VERIFY_WITH_TIMEOUT(window.statusText().startsWith(QStringLiteral("Connecté")), kBound);
    publish::BrokerConnection publisher;
    Deaf deaf;
    publisher.connect({std::get<publish::BrokerAddress>(publish::brokerAddress(url_.toStdString())),
                       std::nullopt,
                       std::nullopt,
                       "lecport-test-clavier",
                       5,
                       std::nullopt,
                       {}},
                      std::chrono::seconds(5), deaf);
    // Port 0 gives poste-1 the "clavier" node and port 1 gives marqueur "port-b". Both
    // descriptions are retained, so the broker hands them over even if the window subscribes after
    // they were published.
    for (const auto& [id, port] : {std::pair{"poste-1", 0}, std::pair{"marqueur", 1}})
        publisher.publish({std::string("homie/5/") + id + "/$description", publish::description(id, port), true});
    // Retained too: a window subscribed to this topic would be sent it at once, whenever it
    // subscribed.
    publisher.publish({"homie/5/poste-1/clavier/value", "30", true});

    // Until the window has a change of the bench after them: every
    // subscription it makes was made by then, "Clavier"'s first.
    const std::string change = R"({"bits_changes":"","heure":")" + record::isoTime(std::chrono::system_clock::now())
        + R"(","numero":0,"secondes":0.0,"valeur":30})";
    // Changes are not retained, so one published before the window subscribes is lost to it. Each
    // poll therefore publishes both again until the marker's history holds something.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The keystroke goes before the marker on the same connection: when the marker's
            // change has arrived, a keystroke the window had subscribed to would have been
            // delivered as well.
            publisher.publish({"homie/5/poste-1/clavier/change", change, false});
            publisher.publish({"homie/5/marqueur/port-b/change", change, false});
            const benches::Bench* marker = window.directory()->find("marqueur");
            return marker && marker->nodes[0].history.size() > 0;
        }(),
        kBound);
    publisher.disconnect();

    const std::lock_guard lock(topics->mutex);
    // Shows that the recording works and that the window did hear of poste-1; an empty list would
    // pass the loop below without proving anything.
    QVERIFY(std::find(topics->received.begin(), topics->received.end(), "homie/5/poste-1/$description")
            != topics->received.end());
    for (const std::string& topic : topics->received)
        QVERIFY2(topic.find("/clavier/") == std::string::npos, topic.c_str());
}

// The .moc file is included after the class because Q_OBJECT stands in a .cpp file: without it the
// class's meta-object would have no definition.
LECPORT_QTEST_MAIN(BenchesBrokerTest)
#include "benches_broker_test.moc"
