// SPDX-License-Identifier: MIT
//
// "Bancs du réseau" over a recording fake of the MQTT client: a row a
// bench with what it says, lost benches shown so, the orders, a bench's
// own chronogram from the keyboard, the strip's hatching, and the broker's
// troubles said in the window rather than in a box.
#include "publish/homie.h"
#include "support/fake_mqtt.h"
#include "ui_test_support.h"
#include "window/benches_model.h"
#include "window/benches_window.h"
#include "window/chronogram.h"
#include "window/chronogram_view.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace lecport;
using namespace lecport::support;
using namespace std::chrono_literals;

namespace {

// Port numbers as publish::description() and publish::nodeId() take them: 1, for instance, gives
// the node "port-b" used in the topics below.
constexpr int kClavier = 0;
constexpr int kPortB = 1;
constexpr int kPortC = 2;

// Tests that look at the strip or at an order give an age, so that changes lie a few seconds back:
// isoNow(4s) is the time four seconds ago.
std::string isoNow(std::chrono::milliseconds ago = 0ms)
{
    return record::isoTime(std::chrono::system_clock::now() - ago);
}

// How far the zone in which it is now about noon is ahead of UTC.
std::chrono::minutes noonZoneAhead;

// That zone, set for the whole test: today's 10:04:58 has come, and
// midnight is hours away.
void setNoonZone()
{
    using namespace std::chrono;
    // At 09:30 UTC minuteOfDay is 570, so ahead is (720 - 570 + 1440 + 720) % 1440 - 720 = 150:
    // the zone is "LEC-2:30" and local time 12:00. At 22:00 UTC it is 1320 and ahead is -600,
    // giving "LEC+10:00" and noon again. Adding 1440 and 720 before the remainder keeps its
    // operand positive, and the result runs from -720 to 719.
    const auto now = system_clock::now();
    const auto minuteOfDay = duration_cast<minutes>(now - floor<days>(now)).count();
    // Local = UTC + ahead, within a day's half either way.
    const auto ahead = (12 * 60 - minuteOfDay + 24 * 60 + 12 * 60) % (24 * 60) - 12 * 60;
    // POSIX counts the other way: "LEC-2:30" is 2 h 30 ahead of UTC.
    const auto zone = QStringLiteral("LEC%1%2:%3")
                          .arg(ahead > 0 ? QStringLiteral("-") : QStringLiteral("+"))
                          .arg(std::abs(ahead) / 60)
                          .arg(std::abs(ahead) % 60, 2, 10, QLatin1Char('0'));
    // The C library reads TZ when tzset() is called, so the variable has to be set first.
    qputenv("TZ", zone.toLatin1());
    tzset();
    // Kept for dayAt(), which has to find the same local midnight as the window's own conversions.
    noonZoneAhead = minutes(ahead);
}

// That day at 10:04:58.657410 in the noon zone, the days from today: 0, -1.
std::chrono::system_clock::time_point dayAt(int days)
{
    using namespace std::chrono;
    // The clock is moved to local time, cut to local midnight, then moved back to UTC. With 150
    // minutes ahead and 09:30 UTC, local midnight is 21:30 UTC the day before, and 10:04:58 local
    // is 07:34:58 UTC. Cutting the UTC time directly would give UTC's midnight instead.
    const auto ahead = noonZoneAhead;
    return floor<std::chrono::days>(system_clock::now() + ahead) - ahead + std::chrono::days(days) + 10h + 4min + 58s
        + 657410us;
}

// "2026-12-17", as the window writes a day.
QString dayText(std::chrono::system_clock::time_point time)
{
    // The first ten characters of the local time are its date. The local day is needed, as the UTC
    // one can differ from it.
    return QString::fromStdString(record::localTime(time).substr(0, 10));
}

// A name as the window shows it: isolated in its own direction.
QString isolated(const QString& name)
{
    // U+2068 and U+2069 are Unicode's first-strong isolate and the mark that ends it; a comparison
    // with the bare name would fail on these two invisible characters.
    return QChar(0x2068) + name + QChar(0x2069);
}

// The lines of the chronogram's save as CSV.
QStringList savedLines(const ChronogramWindow& chronogram)
{
    // The folder and the file in it are removed on return, so the text is read whole before then.
    // The first line is the header and each line after it a change; the empty piece behind the
    // last line break is dropped. A file that cannot be opened gives an empty list, which fails
    // the callers' size checks.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.csv"));
    chronogram.saveTo(path);
    QFile saved(path);
    if (!saved.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(saved.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The number is the change's rank in its port's sequence, and a jump in it is how missing changes
// show: 0 followed by 9 leaves eight out. The time goes into the JSON as it is, so it must need no
// escaping.
std::string changeAt(const std::string& time, int value, int number)
{
    return R"({"bits_changes":"","heure":")" + time + R"(","numero":)" + std::to_string(number)
        + R"(,"secondes":0.0,"valeur":)" + std::to_string(value) + "}";
}

} // namespace

// init() and cleanup() run around every test function and every data row, so each starts with one
// connected window and no bench, and ids such as "banc-1" can be used again. Messages put into the
// fake need not show in the window at once, so the tests wait with the QTRY macros before they
// look.
class BenchesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsSayEachBenchsNamePortStateAndByte_data();
    void rowsSayEachBenchsNamePortStateAndByte();
    void aLostBenchIsShownLostWithTheTime();
    void rowsAreSortedByNameOrByLastChange_data();
    void rowsAreSortedByNameOrByLastChange();
    void enterOpensTheBenchsChronogramOfItsHistory();
    void aBenchOfBothPortsShowsEachPortsByteAndSixteenLines_data();
    void aBenchOfBothPortsShowsEachPortsByteAndSixteenLines();
    void aBenchOfBothPortsChronogramDrawsAndSavesBoth();
    void aBenchThatLeavesTakesItsRowAndChronogram();
    void namesThatLookAlikeAreToldApartByTheirId();
    void theStripHatchesWhereChangesAreMissing();
    void keystrokesInTheClearAreMaskedAndNotOpened();
    void keystrokesSealedAreShownAndSavedForTheirOwnerOnly();
    void ignoredMessagesAreCountedInTheWindow();
    void changesTheBenchDroppedAreToldOnItsState();
    void statusAndCountAreReadToAScreenReader();
    void aBrokerAwayIsSaidInTheWindow();
    void aRefusedAddressIsSaidInTheWindow_data();
    void aRefusedAddressIsSaidInTheWindow();
    void everyControlHasAnAccessibleName_data();
    void everyControlHasAnAccessibleName();

private:
    // Delivered through the client made last, which is the current window's. A test that builds a
    // second window must wait for that window's client before it sends.
    void send(const std::string& topic, const std::string& payload)
    {
        clients_->last()->deliver({topic, payload, false});
    }
    // The bench says it is starting, describes itself, then says it is ready, so its row ends up
    // as "prêt".
    void announce(const std::string& id, int port)
    {
        send("homie/5/" + id + "/$state", "init");
        send("homie/5/" + id + "/$description", publish::description(id, port));
        send("homie/5/" + id + "/$state", "ready");
    }
    // Port B reads 0x41, then Port C's lines all go high.
    void announceBothPorts(const std::string& id)
    {
        // The description takes both ports, which become nodes[0] and nodes[1] in this order.
        // Their first changes carry the same time and so merge into one, 0x41 with 0x00; Port C
        // then changes alone. The merged history therefore has two changes, although three are
        // sent. Each port numbers its own from 0.
        send("homie/5/" + id + "/$description", publish::description(id, std::array{kPortB, kPortC}));
        send("homie/5/" + id + "/$state", "ready");
        const std::string start = isoNow(8s);
        sendChange(id, kPortB, start, 0x41, 0);
        sendChange(id, kPortC, start, 0x00, 0);
        sendChange(id, kPortC, isoNow(6s), 0xFF, 1);
    }
    void sendChange(const std::string& id, int port, const std::string& time, int value, int number)
    {
        send("homie/5/" + id + "/" + publish::nodeId(port) + "/change", changeAt(time, value, number));
    }
    // The row of that bench, once the window shows it.
    int rowOf(const std::string& id)
    {
        for (int row = 0; row < window_->model().rowCount(); ++row)
            if (window_->model().benchAt(row)->id == id)
                return row;
        return -1;
    }
    QString cell(const std::string& id, int column)
    {
        // The row is looked up at every read, because sorting can move a bench between two of
        // them.
        return window_->model().index(rowOf(id), column).data().toString();
    }

    std::unique_ptr<FakeMqttClients> clients_;
    // Declared after clients_, so that the window is destroyed before the fakes it was given.
    std::unique_ptr<BenchesWindow> window_;
};

void BenchesWindowTest::initTestCase()
{
    // Done once, before init() builds the first window, so that every time shown is in the noon
    // zone.
    setNoonZone();
}

void BenchesWindowTest::init()
{
    clients_ = std::make_unique<FakeMqttClients>();
    window_ = std::make_unique<BenchesWindow>(clients_->maker(), BenchesWindow::Files{});
    window_->show();
    window_->connectTo(QStringLiteral("mqtt://127.0.0.1:1883"));
    // A test may send only once the window has subscribed. The argument false selects the topics
    // followed over a clear connection; the sealed test waits for those of true.
    QTRY_VERIFY(clients_->last() && clients_->last()->subscriptions() == benches::subscriptions(false));
}

void BenchesWindowTest::cleanup()
{
    // The window goes first, as its client came from the fakes.
    window_.reset();
    clients_.reset();
}

void BenchesWindowTest::rowsSayEachBenchsNamePortStateAndByte_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("day");
    QTest::newRow("name") << int(BenchesModel::Name) << isolated(QStringLiteral("Banc banc-1")) << 0;
    QTest::newRow("port") << int(BenchesModel::Port) << "Port C" << 0;
    QTest::newRow("state") << int(BenchesModel::State) << "prêt" << 0;
    // The single byte 0x41 has to read 65, "A", 01000001 and 41 in the four columns that follow.
    QTest::newRow("decimal") << int(BenchesModel::Decimal) << "65" << 0;
    QTest::newRow("character") << int(BenchesModel::Character) << "A" << 0;
    QTest::newRow("binary") << int(BenchesModel::Binary) << "01000001" << 0;
    QTest::newRow("hex") << int(BenchesModel::Hex) << "41" << 0;
    // Today's, by its time; another day's, with its date.
    QTest::newRow("lastChangeOfToday") << int(BenchesModel::LastChange) << "10:04:58.657" << 0;
    // The change is at 10:04:58.657410, and the last three digits are cut for display. dayText()
    // works out the date at run time, since yesterday depends on when the test runs.
    QTest::newRow("lastChangeOfAnotherDay")
        << int(BenchesModel::LastChange) << dayText(dayAt(-1)) + QStringLiteral(" 10:04:58.657") << -1;
}

void BenchesWindowTest::rowsSayEachBenchsNamePortStateAndByte()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, day);
    // Every data row sends the same announcement and byte; the day alone differs, and it matters
    // only to the last-change column.
    announce("banc-1", kPortC);
    sendChange("banc-1", kPortC, record::isoTime(dayAt(day)), 0x41, 0);

    QTRY_COMPARE(window_->model().rowCount(), 1);
    QTRY_COMPARE(cell("banc-1", column), text);
}

void BenchesWindowTest::aLostBenchIsShownLostWithTheTime()
{
    announce("banc-1", kPortB);
    send("homie/5/banc-1/$state", "lost");

    QTRY_VERIFY(cell("banc-1", BenchesModel::State).startsWith(QStringLiteral("perdu à ")));
    // The index stays good for the rest of the test because there is one bench, whose row cannot
    // move.
    const QModelIndex state = window_->model().index(rowOf("banc-1"), BenchesModel::State);
    QVERIFY(state.data(Qt::BackgroundRole).value<QColor>().isValid());
    QVERIFY(state.data(Qt::FontRole).value<QFont>().bold());
    // The time of the loss is not known in advance, so the length alone is compared. No date is
    // expected with it: in the noon zone, midnight cannot pass during the test.
    QCOMPARE(cell("banc-1", BenchesModel::State).size(), QStringLiteral("perdu à 10:04:58.657").size());

    // A bench that comes back must lose its highlight as well as its text; a background left
    // behind would still mark it as lost.
    send("homie/5/banc-1/$state", "ready");
    QTRY_COMPARE(cell("banc-1", BenchesModel::State), QStringLiteral("prêt"));
    QVERIFY(!state.data(Qt::BackgroundRole).isValid());
}

void BenchesWindowTest::rowsAreSortedByNameOrByLastChange_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("rows");
    // The order column is the entry to pick in the combo box: 0 sorts by name, 1 by last change.
    QTest::newRow("byName") << 0
                            << QStringList{isolated(QStringLiteral("Banc alpha")),
                                           isolated(QStringLiteral("Banc beta")),
                                           isolated(QStringLiteral("Banc gamma"))};
    // Latest first: beta changed one second ago and alpha two. Gamma has no change at all and
    // comes last.
    QTest::newRow("byLastChange") << 1
                                  << QStringList{isolated(QStringLiteral("Banc beta")),
                                                 isolated(QStringLiteral("Banc alpha")),
                                                 isolated(QStringLiteral("Banc gamma"))};
}

void BenchesWindowTest::rowsAreSortedByNameOrByLastChange()
{
    QFETCH(int, order);
    QFETCH(QStringList, rows);
    // Announced in reverse alphabetical order, so rows simply left as they came could not pass for
    // sorted by name.
    for (const char* id : {"gamma", "beta", "alpha"})
        announce(id, kPortB);
    sendChange("alpha", kPortB, isoNow(2s), 1, 0);
    sendChange("beta", kPortB, isoNow(1s), 1, 0);
    QTRY_COMPARE(window_->model().rowCount(), 3);

    // The rows are read straight after this with no wait, so the model must be sorted by the time
    // setCurrentIndex() returns.
    window_->findChild<QComboBox*>(QStringLiteral("order"))->setCurrentIndex(order);

    QStringList shown;
    for (int row = 0; row < 3; ++row)
        shown << window_->model().index(row, BenchesModel::Name).data().toString();
    QCOMPARE(shown, rows);
}

void BenchesWindowTest::enterOpensTheBenchsChronogramOfItsHistory()
{
    announce("banc-1", kPortB);
    announce("banc-2", kPortB);
    sendChange("banc-2", kPortB, isoNow(30ms), 0x10, 0);
    sendChange("banc-2", kPortB, isoNow(20ms), 0x11, 1);
    QTRY_COMPARE(window_->model().rowCount(), 2);
    // The row can be there before its changes, so the history is waited for too: the save below
    // must find both.
    QTRY_COMPARE(window_->directory()->find("banc-2")->nodes[0].history.size(), std::size_t{2});
    QTableView& table = window_->table();
    table.setFocus();
    // Enter acts on the current row, so banc-2 is made current first. The check on banc-1 further
    // down shows that no other chronogram opened.
    table.setCurrentIndex(window_->model().index(rowOf("banc-2"), BenchesModel::Name));

    QTest::keyClick(&table, Qt::Key_Return);

    ChronogramWindow* chronogram = window_->chronogramOf("banc-2");
    QVERIFY(chronogram);
    QVERIFY(chronogram->isVisible());
    QVERIFY(chronogram->windowTitle().contains(QStringLiteral("Banc banc-2")));
    QVERIFY(!window_->chronogramOf("banc-1"));
    // The same drawing over the bench's history: a save writes its changes.
    const QStringList lines = savedLines(*chronogram);
    // A header and two changes. 0x10 is 16 and 0x11 is 17; the commas around them keep digits
    // within a time or a longer number from matching.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].contains(QStringLiteral(",16,")));
    QVERIFY(lines[2].contains(QStringLiteral(",17,")));
}

void BenchesWindowTest::aBenchOfBothPortsShowsEachPortsByteAndSixteenLines_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    // A bench of two ports has one row, each cell holding a line per port: Port B's 0x41 gives 65,
    // Port C's 0xFF gives 255.
    QTest::newRow("port") << int(BenchesModel::Port) << "Port B\nPort C";
    QTest::newRow("decimal") << int(BenchesModel::Decimal) << "65\n255";
    QTest::newRow("binary") << int(BenchesModel::Binary) << "01000001\n11111111";
    QTest::newRow("hex") << int(BenchesModel::Hex) << "41\nFF";
}

void BenchesWindowTest::aBenchOfBothPortsShowsEachPortsByteAndSixteenLines()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    announceBothPorts("banc-1");

    QTRY_COMPARE(window_->model().rowCount(), 1);
    QTRY_COMPARE(cell("banc-1", column), text);
    // Port C's eight lines, high, in the strip's lower half.
    window_->resize(1200, 300);
    // visualRect() answers in the viewport's coordinates, so the viewport is grabbed and not the
    // whole table; otherwise the headers would shift every pixel looked at.
    const QRect strip = window_->table().visualRect(window_->model().index(0, BenchesModel::Lines));
    const QImage image = window_->table().viewport()->grab().toImage();
    int tracedBelow = 0;
    for (int x = strip.left(); x <= strip.right(); ++x)
        for (int y = strip.center().y() + 1; y <= strip.bottom(); ++y)
            tracedBelow += image.pixelColor(x, y) == ChronogramView::kTraceColor;
    // 160 pixels, or twenty for each of the eight lines on average. This proves that lines are
    // drawn there without fixing their exact place or length.
    QVERIFY2(tracedBelow > 8 * 20, qPrintable(QStringLiteral("%1 pixels traced").arg(tracedBelow)));
}

void BenchesWindowTest::aBenchOfBothPortsChronogramDrawsAndSavesBoth()
{
    announceBothPorts("banc-1");
    QTRY_COMPARE(window_->model().rowCount(), 1);
    // Port C's second change is the last one sent, so once it is in the history those before it
    // are too.
    QTRY_COMPARE(window_->directory()->find("banc-1")->nodes[1].history.size(), std::size_t{2});

    window_->openRow(rowOf("banc-1"));

    ChronogramWindow* chronogram = window_->chronogramOf("banc-1");
    QVERIFY(chronogram);
    ChronogramView& view = chronogram->view();
    QCOMPARE(view.blocks(), 2);
    view.followLatest();
    const QImage image = view.grab().toImage();
    // Two pixels inside the right edge of the view, which followLatest() has moved to the latest
    // change: both ports have their final values there.
    const int latest = view.xAt(view.start() + view.span()) - 2;
    for (int bit = 0; bit < 8; ++bit) {
        // The shift binds before the &, so this tests one bit of 0x41. Bits 0 and 6 are set and
        // must not be traced low; the other six must be. Port C, in block 1, is 0xFF and so traced
        // high on all eight lines.
        QCOMPARE(image.pixelColor(latest, view.lowY(bit, 0)) == ChronogramView::kTraceColor, !(0x41 & 1 << bit));
        QCOMPARE(image.pixelColor(latest, view.highY(bit, 1)), ChronogramView::kTraceColor);
    }
    // A save holds both ports in each change.
    const QStringList lines = savedLines(*chronogram);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].contains(QStringLiteral("décimal Port B")) && lines[0].contains(QStringLiteral("décimal Port C")));
    // Both ports' first changes share one time and make one line: 65 for Port B, 0 for Port C.
    QVERIFY2(lines[1].contains(QStringLiteral(",65,")) && lines[1].contains(QStringLiteral(",0,")),
             qPrintable(lines[1]));
    // Only Port C changed here. Port B's 65 is carried over, so that each line gives the whole
    // state.
    QVERIFY2(lines[2].contains(QStringLiteral(",65,")) && lines[2].contains(QStringLiteral(",255,")),
             qPrintable(lines[2]));
}

void BenchesWindowTest::aBenchThatLeavesTakesItsRowAndChronogram()
{
    announce("banc-1", kPortB);
    announce("banc-2", kPortB);
    QTRY_COMPARE(window_->model().rowCount(), 2);
    // The chronogram is opened before the bench leaves, so that there is one for the window to
    // take away.
    window_->openRow(rowOf("banc-2"));
    QVERIFY(window_->chronogramOf("banc-2"));

    // The same id now describes itself as a lamp, with no node of type "lecport-port". It no
    // longer counts as a bench, so its row goes and its open chronogram with it.
    send("homie/5/banc-2/$description", R"({"homie":"5.0","name":"Lampe","nodes":{"lumiere":{"type":"light"}}})");

    QTRY_COMPARE(window_->model().rowCount(), 1);
    QCOMPARE(window_->model().benchAt(0)->id, "banc-1");
    QVERIFY(!window_->chronogramOf("banc-2"));
}

void BenchesWindowTest::namesThatLookAlikeAreToldApartByTheirId()
{
    // Writes the description by hand, as publish::description() takes an id and ports but no name.
    // The node's type is what makes the window accept it as a bench.
    const auto describedAs = [this](const std::string& id, const std::string& name) {
        send("homie/5/" + id + "/$description",
             R"({"homie":"5.0","name":")" + name + R"(","nodes":{"port-b":{"type":"lecport-port"}}})");
    };
    describedAs("banc-1", "Banc");
    // Zero-width space and joiner, and a word joiner between the letters.
    describedAs("banc-2", "B\u200ba\u200dn\u2060c");
    describedAs("banc-3", "Banc 3");

    QTRY_COMPARE(window_->model().rowCount(), 3);
    // Once the invisible characters are removed both names read "Banc", so each row gets its id,
    // the one that never held such characters included. The id stands outside the isolate. "Banc
    // 3" resembles no other and is left alone.
    QCOMPARE(cell("banc-1", BenchesModel::Name), isolated(QStringLiteral("Banc")) + QStringLiteral(" (banc-1)"));
    QCOMPARE(cell("banc-2", BenchesModel::Name), isolated(QStringLiteral("Banc")) + QStringLiteral(" (banc-2)"));
    QCOMPARE(cell("banc-3", BenchesModel::Name), isolated(QStringLiteral("Banc 3")));
}

void BenchesWindowTest::theStripHatchesWhereChangesAreMissing()
{
    announce("banc-1", kPortB);
    sendChange("banc-1", kPortB, isoNow(4s), 0x01, 0);
    // Number 9 straight after 0 means that changes 1 to 8 never came, so the stretch between the
    // two times, from four seconds ago to one, becomes a single blind span.
    sendChange("banc-1", kPortB, isoNow(1s), 0x02, 9);
    QTRY_COMPARE(window_->model().rowCount(), 1);
    QTRY_COMPARE(window_->directory()->find("banc-1")->nodes[0].history.blinds().size(), std::size_t{1});
    window_->resize(1200, 300);

    const QRect strip = window_->table().visualRect(window_->model().index(0, BenchesModel::Lines));
    const QImage image = window_->table().viewport()->grab().toImage();
    int hatched = 0;
    for (int x = strip.left(); x <= strip.right(); ++x)
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            hatched += image.pixelColor(x, y) == ChronogramView::kBlindColor;
    // Hatching leaves gaps between its strokes, so the test counts pixels of that colour and asks
    // for a few rather than for a filled area.
    QVERIFY2(hatched > 20, qPrintable(QStringLiteral("%1 hatched pixels").arg(hatched)));
    const auto& blind = window_->directory()->find("banc-1")->nodes[0].history.blinds().front();
    // The two times are read from the clock one after the other, so the gap is a little over three
    // seconds. Only the start of the text is compared, up to its first digit.
    QVERIFY(ChronogramView::blindText(blind).startsWith(QStringLiteral("Changements manquants pendant 3")));
}

void BenchesWindowTest::keystrokesInTheClearAreMaskedAndNotOpened()
{
    announce("poste-1", kClavier);
    sendChange("poste-1", kClavier, isoNow(), 0x1E, 0);
    QTRY_COMPARE(window_->model().rowCount(), 1);

    QCOMPARE(cell("poste-1", BenchesModel::Decimal), QStringLiteral("masqué"));
    QCOMPARE(cell("poste-1", BenchesModel::Hex), QString());
    QVERIFY(window_->model().index(0, BenchesModel::Hex).data(Qt::ToolTipRole).toString().contains("mqtts://"));
    // Opening the row must do nothing: a chronogram would draw and save the very keys that the
    // table hides.
    window_->openRow(0);
    QVERIFY(!window_->chronogramOf("poste-1"));
}

void BenchesWindowTest::keystrokesSealedAreShownAndSavedForTheirOwnerOnly()
{
    QTemporaryDir folder;
    const QString credentials = folder.filePath(QStringLiteral("courtier"));
    {
        // The inner block closes the file, so its text is on disk before the window is given the
        // path.
        QFile file(credentials);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("utilisateur = prof\nmot-de-passe = secret\n");
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // The new window is built before the assignment destroys the one from init(), and it connects
    // only after that. The second Files entry is left unset.
    window_ = std::make_unique<BenchesWindow>(clients_->maker(),
                                              BenchesWindow::Files{credentials.toStdString(), std::nullopt});
    window_->connectTo(QStringLiteral("mqtts://127.0.0.1:8883"));
    // The first window's client is gone with it.
    QTRY_VERIFY(clients_->count() == 2 && clients_->last()->subscriptions() == benches::subscriptions(true));
    // Shows that the file was read and its user handed to the client along with the connection.
    QCOMPARE(clients_->last()->connection.credentials->user, std::string("prof"));
    announce("poste-1", kClavier);
    sendChange("poste-1", kClavier, isoNow(), 0x1E, 0);

    // 0x1E is 30: over mqtts the same keystroke that reads "masqué" in the clear is shown.
    QTRY_COMPARE(cell("poste-1", BenchesModel::Decimal), QStringLiteral("30"));
    window_->openRow(0);
    QVERIFY(window_->chronogramOf("poste-1"));
    const QString saved = folder.filePath(QStringLiteral("poste-1.csv"));
    // An exception must not leave a test slot, so it is turned into an ordinary failure that gives
    // its reason.
    try {
        window_->chronogramOf("poste-1")->saveTo(saved);
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    // The mask keeps just the read bits of the group and of others, and neither may be set. A file
    // of keystrokes is for its owner to read.
    QCOMPARE(QFileInfo(saved).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

void BenchesWindowTest::changesTheBenchDroppedAreToldOnItsState()
{
    announce("banc-1", kPortB);
    // A count of zero is not worth telling, so the state has no tooltip until the bench reports a
    // real loss.
    send("homie/5/banc-1/port-b/dropped", "0");
    QTRY_COMPARE(window_->model().rowCount(), 1);
    const QModelIndex state = window_->model().index(0, BenchesModel::State);
    QVERIFY(state.data(Qt::ToolTipRole).toString().isEmpty());

    send("homie/5/banc-1/port-b/dropped", "12");

    QTRY_VERIFY(state.data(Qt::ToolTipRole).toString().contains(QStringLiteral("perdu 12 changements")));
}

void BenchesWindowTest::ignoredMessagesAreCountedInTheWindow()
{
    announce("banc-1", kPortB);
    // Three messages are ignored for three reasons: this one is not JSON, 999 does not fit in a
    // byte, and the third cannot be read at all. Each must add one to the count.
    send("homie/5/banc-1/port-b/change", "{pas du JSON");
    send("homie/5/banc-1/port-b/value", "999");

    clients_->last()->deliverUnreadable();

    QTRY_COMPARE(window_->ignoredText(), QStringLiteral("messages ignorés : 3"));
    QVERIFY(window_->findChild<QLabel*>(QStringLiteral("ignored"))->toolTip().contains(QStringLiteral("UTF-8")));
}

// What the status line and the count say, a screen reader reads: the
// labels' names are fixed, their descriptions follow the text.
void BenchesWindowTest::statusAndCountAreReadToAScreenReader()
{
    announce("banc-1", kPortB);
    // One ignored message and a lost connection change both labels after the window was built. A
    // description set once at the start would no longer match.
    send("homie/5/banc-1/port-b/value", "999");
    QTRY_COMPARE(window_->ignoredText(), QStringLiteral("messages ignorés : 1"));
    clients_->last()->lose();
    QTRY_VERIFY(window_->statusText().contains(QStringLiteral("se reconnecte d'elle-même")));

    for (const char* name : {"status", "ignored"}) {
        auto* label = window_->findChild<QLabel*>(QString::fromLatin1(name));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        QVERIFY(read);
        QVERIFY(!read->text(QAccessible::Name).isEmpty());
        // Compared with the label's present text and not with fixed words, so the check holds
        // whatever the label says.
        QCOMPARE(read->text(QAccessible::Description), label->text());
    }
}

void BenchesWindowTest::aBrokerAwayIsSaidInTheWindow()
{
    QTRY_VERIFY(window_->statusText().startsWith(QStringLiteral("Connecté à mqtt://127.0.0.1:1883")));

    clients_->last()->lose();

    QTRY_VERIFY(window_->statusText().contains(QStringLiteral("se reconnecte d'elle-même")));
    // A modal box would stop the user's work over a fault that the client mends by itself, so the
    // status line alone may tell it.
    QVERIFY(!QApplication::activeModalWidget());
    // The same client comes back; the window makes no new one and must leave its "se reconnecte"
    // text by itself.
    clients_->last()->reconnect();
    QTRY_VERIFY(window_->statusText().startsWith(QStringLiteral("Connecté")));
}

void BenchesWindowTest::aRefusedAddressIsSaidInTheWindow_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("said");
    QTest::newRow("notMqtt") << "http://courtier"
                             << "mqtt://";
    QTest::newRow("empty") << ""
                           << "mqtt://";
}

void BenchesWindowTest::aRefusedAddressIsSaidInTheWindow()
{
    QFETCH(QString, url);
    QFETCH(QString, said);

    // init() has already connected this window, so the refusal has to replace a "Connecté" status.
    // It is checked without a wait, as the address is turned down before any exchange with a
    // broker.
    window_->connectTo(url);

    QVERIFY2(window_->statusText().contains(said), qPrintable(window_->statusText()));
    QCOMPARE(window_->model().rowCount(), 0);
    QVERIFY(!QApplication::activeModalWidget());
}

void BenchesWindowTest::everyControlHasAnAccessibleName_data()
{
    // The first column is the object name by which control() finds the widget, the second the
    // French name a screen reader is given for it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("address") << "address"
                             << "Adresse du courtier";
    QTest::newRow("connect") << "connect"
                             << "Se connecter au courtier";
    QTest::newRow("order") << "order"
                           << "Trier les bancs";
    QTest::newRow("benches") << "benches"
                             << "Bancs";
    QTest::newRow("status") << "status"
                            << "État de la connexion";
    QTest::newRow("ignored") << "ignored"
                             << "Messages ignorés";
}

void BenchesWindowTest::everyControlHasAnAccessibleName()
{
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    // A combo box's accessible name is its label's relation on Linux, its
    // text the current entry: the widget's own name is what is given.
    QCOMPARE(control<QWidget>(*window_, name.toLatin1().constData())->accessibleName(), accessibleName);
}

LECPORT_QTEST_MAIN(BenchesWindowTest)
#include "benches_window_test.moc"
