// SPDX-License-Identifier: MIT
//
// The chronogram: a known history drawn where its times say, blind
// intervals hatched, the history's bound marked, the files it saves those
// of the watch's writers, a trigger that marks and stops the roll as a
// scope's does, and all of it worked from the keyboard.
#include "record/formats.h"
#include "record/writers.h"
#include "support/fake_bus.h"
#include "ui_test_support.h"
#include "window/chronogram.h"
#include "window/chronogram_view.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

using namespace lecport;
using namespace lecport::support;
using namespace std::chrono_literals;

// Each test fills a record::History by hand with made-up times, opens a ChronogramWindow on it
// through show() or showRolling(), then checks pixels, saved bytes or the window's state. A few go
// through the main window instead and check the history it recorded. QtTest runs init() and
// cleanup() around each test and each row of its table, so nothing recorded in one reaches the
// next. The window reads the history it was given: values added after it opened still reach its
// view and trigger.
class ChronogramTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest finds these slots by name. init and cleanup are reserved names, and a slot ending in
    // _data builds the table for the slot named before the suffix, so both must be renamed
    // together.
    void init();
    void cleanup();
    void levelsAndEdgesAreWhereTheTimesSay_data();
    void levelsAndEdgesAreWhereTheTimesSay();
    void busRowNamesEachByte();
    void readingsShareOneTimeLineWithGapsBetween();
    void markersGoToTheNearestEdges();
    void blindIntervalIsHatched();
    void boundDropsTheOldestAndMarksWhereTheHistoryStarts();
    void saveWritesWhatTheWritersWrite_data();
    void saveWritesWhatTheWritersWrite();
    void saveDialogOffersVcdFirstThenTheOtherFormatsThenThePicture();
    void csvSavedUnderAFrenchLocaleIsReadByPythonsCsv();
    void savedPictureIsTheView();
    void savedKeystrokesAreTheOwnersOnly_data();
    void savedKeystrokesAreTheOwnersOnly();
    void failedSaveSaysSoAndKeepsTheHistory();
    void readingsOfTheWindowGoIntoTheHistory();
    void keyboardOpensPausesScrollsZoomsAndCloses();
    void scrollBarKeepsItsPlaceInALongHistory();
    void triggerStopsTheRollWithWhatCameBefore_data();
    void triggerStopsTheRollWithWhatCameBefore();
    void triggerMarksEachChangeItFiresAt();
    void aSecondPortsTriggerStopsTheRollAndIsSavedBeside();
    void refusedConditionIsSaidNamingItsPart();
    void rollKeysStillWorkAroundTheTriggersField();
    void saveStoppedAtATriggerHoldsWhatTheViewShows();
    void placedBesideWhereTheScreenHasRoom_data();
    void placedBesideWhereTheScreenHasRoom();
    void opensWithinTheScreen();

private:
    // Port B from 0: 0x01, then 0x03 at 10 ms, 0x02 at 20 ms; stopped at
    // 40 ms. Its view shows the 40 ms over 400 pixels: 10 pixels a
    // millisecond.
    void recordTheSequence(record::History& history) const;
    void show(record::History& history);
    // Shown as it opens, rolling.
    void showRolling();
    // What a save into a file of that name writes, in UTC.
    QByteArray savedInUtc(const QString& name);
    // The condition typed in its field, then Enter, in that mode.
    void setTrigger(const QString& condition, int mode = 0);
    // Found by object name and used unchecked: the window must keep a QLabel called triggerStatus,
    // or the test crashes here rather than fails.
    QString triggerStatus() const { return window_->findChild<QLabel*>(QStringLiteral("triggerStatus"))->text(); }
    // Renders the view as a widget paints itself, so what covers the window on the display does
    // not enter the image.
    QImage drawn() const { return window_->view().grab().toImage(); }
    // Asks the view for the column, so tests name times and stay right if the names' column
    // changes width.
    int x(std::chrono::nanoseconds at) const { return window_->view().xAt(at.count()); }

    // Declared before the histories, so destroyed after them; cleanup() empties it first, so that
    // no window is left looking at a history already gone.
    std::unique_ptr<ChronogramWindow> window_;
    record::History history_;
    record::History portC_; // a bench's second port, where a test has one
    // Seconds since 1970, that is 2026-12-16 20:04:05 UTC. Time 0 of a history falls there, and
    // the dates expected in the saved files are counted from it.
    const record::WallTime runStart_{std::chrono::seconds(1797451445)};
};

namespace {

// The number a reading is recorded under, and also the entry picked in the main window's Port
// list. 0 is the keyboard, as the rows on saved keystrokes show.
constexpr int kPortB = 1;
constexpr int kPortC = 2;
// With the 40 ms range set in show(), 400 pixels make a millisecond exactly 10 columns, so no edge
// used here falls between two pixels.
constexpr int kPlotWidth = 400;

bool isTrace(const QImage& image, int x, int y)
{
    // An exact match: a blended or smoothed pixel does not count as trace.
    return image.pixelColor(x, y) == ChronogramView::kTraceColor;
}

std::string contents(const QString& path)
{
    // Read as bytes, so the CSV's CR LF endings reach the comparison untouched. A file that cannot
    // be opened gives an empty string, and the test then fails on its comparison.
    std::ifstream file(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

void ChronogramTest::init()
{
    // One test object serves the whole run, so its members would otherwise carry the previous
    // test's changes over.
    history_ = record::History();
    portC_ = record::History();
}

void ChronogramTest::cleanup()
{
    // Closes the window while the member histories it reads still exist, before init() replaces
    // them.
    window_.reset();
}

void ChronogramTest::recordTheSequence(record::History& history) const
{
    // The order is that of a real reading: start, value, passes, end. From 0x01 to 0x03 only PB1
    // rises; from 0x03 to 0x02 only PB0 falls. That gives one edge of each kind, each on its own
    // line, while PB2 to PB7 stay low.
    history.readingStarted(kPortB, 0ms);
    history.valueShown(0x01, 0ms);
    history.pass(1ms);
    history.valueShown(0x03, 10ms);
    history.pass(11ms);
    history.valueShown(0x02, 20ms);
    history.pass(21ms);
    history.readingEnded(40ms);
}

void ChronogramTest::show(record::History& history)
{
    // The new window is built before the assignment destroys the one a previous call left, so a
    // test may call show() twice and must take view() again afterwards.
    window_ = std::make_unique<ChronogramWindow>(history, runStart_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Paused before the range is set: a rolling view follows the time and would move away from the
    // 0 to 40 ms the pixel checks count on.
    window_->setPaused(true);
    ChronogramView& view = window_->view();
    // The names take their own column at the left, so the plot keeps exactly kPlotWidth pixels
    // whatever the window's layout would give it.
    view.setFixedWidth(ChronogramView::kNamesWidth + kPlotWidth);
    view.setRange(0, std::chrono::nanoseconds(40ms).count());
}

void ChronogramTest::showRolling()
{
    // Left unpaused and with its own range: tests that start here wait for the roll to reach a
    // state, and do not count on fixed columns.
    window_ = std::make_unique<ChronogramWindow>(history_, runStart_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

QByteArray ChronogramTest::savedInUtc(const QString& name)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    const QByteArray zone = qgetenv("TZ");
    // The expected files carry a date and an offset of +00:00, so the zone must not be the
    // machine's. The POSIX form UTC0 needs no zone file, and tzset() makes the C library take the
    // change up.
    qputenv("TZ", "UTC0");
    tzset();
    window_->saveTo(path);
    // The zone belongs to the whole process, so it is put back before the next test.
    qputenv("TZ", zone);
    tzset();
    // The contents are copied out before the temporary folder goes, at the end of this function,
    // taking the file with it.
    return QByteArray::fromStdString(contents(path));
}

void ChronogramTest::setTrigger(const QString& condition, int mode)
{
    // The mode goes first, so that it already holds when Enter sets the condition. Index 0 is «
    // normal », 1 is « unique ».
    window_->findChild<QComboBox*>(QStringLiteral("triggerMode"))->setCurrentIndex(mode);
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("trigger"));
    // keyClicks() adds to the text already there, so a second condition would otherwise be typed
    // after the first. An empty condition leaves the field empty, and Enter then removes the
    // trigger.
    field->clear();
    QTest::keyClicks(field, condition);
    QTest::keyClick(field, Qt::Key_Return);
}

void ChronogramTest::levelsAndEdgesAreWhereTheTimesSay_data()
{
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<bool>("high");
    // The times keep at least 10 pixels from an edge, where the vertical stroke would colour both
    // levels. At 19 ms, for instance, PB0 is sampled at column 190 of the plot, its falling edge
    // being at 200.
    QTest::newRow("PB0 high at first") << 0 << 5 << true;
    QTest::newRow("PB0 still high before 20 ms") << 0 << 19 << true;
    QTest::newRow("PB0 low after 20 ms") << 0 << 25 << false;
    QTest::newRow("PB1 low before 10 ms") << 1 << 5 << false;
    QTest::newRow("PB1 high after 10 ms") << 1 << 15 << true;
    QTest::newRow("PB1 high to the end") << 1 << 39 << true;
    QTest::newRow("PB7 low throughout") << 7 << 30 << false;
}

// Each line at its level, row by row, bit 7 at the top: the pixel at the
// level's height is the trace's, the one at the other level is not.
void ChronogramTest::levelsAndEdgesAreWhereTheTimesSay()
{
    QFETCH(int, bit);
    QFETCH(int, milliseconds);
    QFETCH(bool, high);
    recordTheSequence(history_);
    show(history_);
    const ChronogramView& view = window_->view();

    const QImage image = drawn();
    const int at = x(std::chrono::milliseconds(milliseconds));

    // Rows count downwards, so a smaller traceTop is higher on the picture.
    QVERIFY(view.traceTop(7) < view.traceTop(6) && view.traceTop(1) < view.traceTop(0)); // bit 7 at the top
    QVERIFY2(isTrace(image, at, high ? view.highY(bit) : view.lowY(bit)), "the level is not drawn there");
    // Without this, a view that drew both levels everywhere would pass the check above.
    QVERIFY2(!isTrace(image, at, high ? view.lowY(bit) : view.highY(bit)), "the other level is drawn too");
}

void ChronogramTest::busRowNamesEachByte()
{
    recordTheSequence(history_);
    show(history_);
    const ChronogramView& view = window_->view();

    const QImage image = drawn();
    const int middle = (view.highY(0) + view.lowY(0)) / 2;

    // The edges, one a column, and nothing between them.
    QVERIFY(isTrace(image, x(10ms), (view.highY(1) + view.lowY(1)) / 2));
    // PB0 falls at 20 ms. The height half way between its levels is crossed by an edge's vertical
    // stroke and by neither level, which is why the check at 15 ms, where PB0 stays high, must
    // find nothing there.
    QVERIFY(isTrace(image, x(20ms), middle));
    QVERIFY(!isTrace(image, x(15ms), middle));
    // 10 of the 40 ms is a quarter of the 400 pixels. This ties the view's own xAt() to a number
    // worked out here; the other checks take their columns from it.
    QCOMPARE(x(10ms), ChronogramView::kNamesWidth + 100);
    // The bus's values: text between the edges, inked in the bus row.
    const auto inked = [&](int from, int to) {
        // Six rows are left out at the top and bottom of the bus row, so that its borders do not
        // count. One dark pixel is enough: this says that something is written, not which byte.
        for (int column = from; column < to; ++column)
            for (int row = view.busTop() + 6; row < view.busTop() + ChronogramView::kRowHeight - 6; ++row)
                if (image.pixelColor(column, row).lightness() < 128)
                    return true;
        return false;
    };
    // The ranges stop 1 ms, or 10 pixels, short of each edge, so the strokes drawn at a change are
    // not taken for text.
    QVERIFY2(inked(x(1ms), x(9ms)), "no byte shown before 10 ms");
    QVERIFY2(inked(x(11ms), x(19ms)), "no byte shown from 10 to 20 ms");
}

// Port B, then nothing, then port C: each reading's lines, and none
// between them.
void ChronogramTest::readingsShareOneTimeLineWithGapsBetween()
{
    // Bit 3 tells the two readings apart: low in 0x00, high in 0xFF. 15 ms falls between them and
    // 35 ms after the last, and neither level may be drawn at either time.
    history_.readingStarted(kPortB, 0ms);
    history_.valueShown(0x00, 0ms);
    history_.readingEnded(10ms);
    history_.readingStarted(2, 20ms);
    history_.valueShown(0xFF, 20ms);
    history_.readingEnded(30ms);
    show(history_);
    const ChronogramView& view = window_->view();

    const QImage image = drawn();

    QVERIFY(isTrace(image, x(5ms), view.lowY(3)));
    QVERIFY(!isTrace(image, x(15ms), view.lowY(3)) && !isTrace(image, x(15ms), view.highY(3)));
    QVERIFY(isTrace(image, x(25ms), view.highY(3)));
    QVERIFY(!isTrace(image, x(35ms), view.lowY(3)) && !isTrace(image, x(35ms), view.highY(3)));
}

// Left, then right: A and B on the edges at 10 and 20 ms, a few pixels
// off them.
void ChronogramTest::markersGoToTheNearestEdges()
{
    recordTheSequence(history_);
    show(history_);
    ChronogramView& view = window_->view();
    // PB4 never changes in this sequence, so the click is made on a line with no edge of its own:
    // the marker goes by the time of the byte's changes, not by the line under the pointer.
    const int y = view.highY(4);

    // Three pixels are 0.3 ms. Without the snap, A would be at 10.3 ms and the exact comparison in
    // nanoseconds below would fail; likewise B, two pixels early, would be at 19.8 ms.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(x(10ms) + 3, y));
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(x(20ms) - 2, y));

    QCOMPARE(view.markerA(), std::optional<std::int64_t>(std::chrono::nanoseconds(10ms).count()));
    QCOMPARE(view.markerB(), std::optional<std::int64_t>(std::chrono::nanoseconds(20ms).count()));
}

void ChronogramTest::blindIntervalIsHatched()
{
    history_.readingStarted(kPortB, 0ms);
    // The first value alone does not end the blind time: the interval is counted from it to the
    // pass at 12 ms.
    history_.valueShown(0x01, 0ms);
    history_.pass(12ms); // 12 ms without a pass: blind from 0 to 12 ms
    history_.pass(13ms);
    history_.readingEnded(40ms);
    show(history_);
    const ChronogramView& view = window_->view();

    const QImage image = drawn();
    // Counts the hatching's pixels in the band of PB6, from its top to the top of PB5 below it.
    // 0x01 keeps that line low and without edges, and each comparison adds 0 or 1.
    const auto hatched = [&](int from, int to) {
        int marks = 0;
        for (int column = from; column < to; ++column)
            for (int row = view.traceTop(6); row < view.traceTop(5); ++row)
                marks += image.pixelColor(column, row) == ChronogramView::kBlindColor;
        return marks;
    };

    // The range is 100 columns wide; asking for more than 20 pixels sets a hatching apart from a
    // stray mark or a single line.
    QVERIFY2(hatched(x(1ms), x(11ms)) > 20, "the blind interval is not hatched");
    // From the last pass at 13 ms to the reading's end at 40 ms is longer than the blind interval,
    // yet it is not hatched: here the gap before a later pass counts, not the one before the end.
    QCOMPARE(hatched(x(14ms), x(39ms)), 0);
    QCOMPARE(history_.blinds().size(), std::size_t{1});
}

// Past its bound, the oldest changes go; the view marks where the history
// it still holds starts.
void ChronogramTest::boundDropsTheOldestAndMarksWhereTheHistoryStarts()
{
    // The bound is a number of changes, not a duration.
    record::History small(3);
    small.readingStarted(kPortB, 0ms);
    // Values 0 to 4 at 0, 5, 10, 15 and 20 ms. Each differs from the one before, so each is a
    // change; with room for three, those at 0 and 5 ms go and the oldest left is at 10 ms.
    for (int change = 0; change < 5; ++change)
        small.valueShown(static_cast<PortValue>(change), std::chrono::milliseconds(change * 5));
    small.readingEnded(40ms);
    QCOMPARE(small.size(), std::size_t{3});
    QCOMPARE(small.dropped(), std::uint64_t{2});
    QCOMPARE(small[0].at, std::chrono::nanoseconds(10ms).count());
    show(small);
    const ChronogramView& view = window_->view();

    const QImage image = drawn();
    // Looks down the whole height of the eight lines and stops above the bus row, so one pixel of
    // the mark's colour anywhere in the column is enough.
    const auto marked = [&](int column) {
        for (int row = view.traceTop(7); row < view.busTop(); ++row)
            if (image.pixelColor(column, row) == ChronogramView::kHistoryStartColor)
                return true;
        return false;
    };

    // The mark may stand on the column of the first change kept or on the next one, since that
    // change's own edges are drawn there too.
    QVERIFY2(marked(x(10ms)) || marked(x(10ms) + 1), "the history's start is not marked");
    // No change lies at 25 ms, so this column shows that the colour is not simply used across the
    // view.
    QVERIFY(!marked(x(25ms)));

    // Where nothing went, its first change is no mark.
    record::History whole(3);
    // Same bound and same first time, 10 ms, but a single change, so nothing was dropped. What
    // decides the mark is the loss, not a history that begins after 0.
    whole.readingStarted(kPortB, 10ms);
    whole.valueShown(0x01, 10ms);
    whole.readingEnded(40ms);
    show(whole);
    const ChronogramView& wholeView = window_->view();
    const QImage wholeImage = drawn();
    // One column wider on each side than where the mark was accepted above, so one drawn slightly
    // aside is caught too.
    for (int column = x(10ms) - 1; column <= x(10ms) + 2; ++column)
        for (int row = wholeView.traceTop(7); row < wholeView.busTop(); ++row)
            QVERIFY2(wholeImage.pixelColor(column, row) != ChronogramView::kHistoryStartColor,
                     "a history that lost nothing is marked as if it had");
}

void ChronogramTest::saveWritesWhatTheWritersWrite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");
    // Times are in microseconds, so 10 ms is #10000. The first block gives all eight lines at
    // 0x01; after it only the line that changed is written: PB1, named by the quotation mark,
    // rises, then PB0, named by the exclamation mark, falls. #40000 carries no change and says
    // where the reading ended.
    QTest::newRow("VCD") << QStringLiteral("history.vcd")
                         << QByteArray("$date\n\t2026-12-16 20:04:05\n$end\n$version\n\tlecport " LECPORT_VERSION
                                       "\n$end\n$timescale 1 us $end\n$scope module Port_B $end\n"
                                       "$var wire 1 ! PB0 $end\n$var wire 1 \" PB1 $end\n$var wire 1 # PB2 $end\n"
                                       "$var wire 1 $ PB3 $end\n$var wire 1 % PB4 $end\n$var wire 1 & PB5 $end\n"
                                       "$var wire 1 ' PB6 $end\n$var wire 1 ( PB7 $end\n$upscope $end\n"
                                       "$enddefinitions $end\n#0\n$dumpvars\n1!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n"
                                       "$end\n#10000\n1\"\n#20000\n0!\n#40000\n");
    // The last column is the exclusive or with the value before: 1 to 3 gives 00000010, 3 to 2
    // gives 00000001. The first row has no value before it and leaves the field empty. Control
    // characters appear as their printable pictures, so a raw 0x01 never lands in the file.
    QTest::newRow("CSV") << QStringLiteral("history.csv")
                         << QByteArray("heure,secondes,port,décimal,caractère,binaire,hexadécimal,bits changés\r\n"
                                       "2026-12-16T20:04:05.000000+00:00,0.000000,Port B,1,\u2401,00000001,01,\r\n"
                                       "2026-12-16T20:04:05.010000+00:00,0.010000,Port B,3,\u2403,00000011,03,"
                                       "00000010\r\n"
                                       "2026-12-16T20:04:05.020000+00:00,0.020000,Port B,2,\u2402,00000010,02,"
                                       "00000001\r\n");
}

// Alike from the window and from the terminal: what the writers make of
// the same changes.
void ChronogramTest::saveWritesWhatTheWritersWrite()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    recordTheSequence(history_);
    show(history_);
    QCOMPARE(savedInUtc(name), expected);
}

// QApplication takes LC_NUMERIC from the user's locale: in French, a
// decimal comma. A CSV's seconds keep their point, and its rows their
// fields, as Python's csv module reads them.
void ChronogramTest::csvSavedUnderAFrenchLocaleIsReadByPythonsCsv()
{
    recordTheSequence(history_);
    show(history_);
    // Set after the window is up, so that nothing done on opening puts it back before the save. A
    // null result means the system lacks that locale, and the test is then skipped, not failed.
    if (!std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        QSKIP("no fr_FR.UTF-8 locale here, nor in LOCPATH: the test that makes one (localedef, from Debian's"
              " locales package) did not run");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history.csv"));
    // The locale is the whole process's, so it goes back to C whether the save returns or throws;
    // otherwise later tests would write and read numbers with a comma.
    try {
        window_->saveTo(path);
    } catch (...) {
        std::setlocale(LC_NUMERIC, "C");
        throw;
    }
    std::setlocale(LC_NUMERIC, "C");

    QProcess python;
    // A decimal comma in the seconds would split that field and give a row 9 fields instead of 8.
    // Four rows are expected: the header and the three changes. newline='' hands the CR LF to the
    // csv module untranslated.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, re, sys\n"
                                 "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                                 "bad = [row for row in rows if len(row) != 8]\n"
                                 "bad += [row for row in rows[1:] if not re.fullmatch(r'\\d+\\.\\d{6}', row[1])]\n"
                                 "print(len(rows), bad)\n"
                                 "sys.exit(1 if bad or len(rows) != 4 else 0)\n"),
                  path});
    QVERIFY2(python.waitForFinished(30000), "python3 did not end");
    // On failure the message is what the script printed: the number of rows and those it found
    // wrong, or Python's own error.
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
             (python.readAllStandardOutput() + python.readAllStandardError()).constData());
}
void ChronogramTest::saveDialogOffersVcdFirstThenTheOtherFormatsThenThePicture()
{
    // Every format of the table that has a filter, in the table's order.
    QStringList expected{QStringLiteral("Fichiers VCD (*.vcd)")};
    // VCD is skipped because it already heads the list, and a row without a filter is not offered
    // in the dialog. The text is taken with its length, so it need not end in a zero byte. A
    // format added to the table is expected here without touching this test.
    for (const record::FormatRow& row : record::formats())
        if (!row.filter.empty() && row.format != record::Format::Vcd)
            expected << QString::fromUtf8(row.filter.data(), static_cast<qsizetype>(row.filter.size()));
    // The picture is no row of the formats' table, so it is added by hand, last.
    QCOMPARE(ChronogramWindow::saveFilters(), expected << QStringLiteral("Images PNG (*.png)"));
}

// The view as it is drawn.
void ChronogramTest::savedPictureIsTheView()
{
    recordTheSequence(history_);
    show(history_);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history.png"));

    // The file's extension chooses what is written: the same call gives VCD, CSV or a picture.
    window_->saveTo(path);

    // Both are brought to one pixel format, since a PNG read back may not have the one grab()
    // gives. The view is paused, so drawing it again after the save gives the same picture.
    QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), drawn().convertToFormat(QImage::Format_RGB32));
}

void ChronogramTest::savedKeystrokesAreTheOwnersOnly_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("earlierFile");
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::addColumn<int>("thenPort");
    // The two expected results are modes 0600 and 0644, the second being 0666 less the umask of
    // 022 that the test sets.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto asTheUmaskLets = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QTest::newRow("Clavier as VCD") << 0 << QStringLiteral("keys.vcd") << false << ownerOnly << -1;
    QTest::newRow("Clavier as CSV") << 0 << QStringLiteral("keys.csv") << false << ownerOnly << -1;
    QTest::newRow("Clavier as PNG") << 0 << QStringLiteral("keys.png") << false << ownerOnly << -1;
    // The file exists already as 0644. Writing into it would keep that mode, so the save has to
    // tighten it.
    QTest::newRow("Clavier over a file others read") << 0 << QStringLiteral("keys.csv") << true << ownerOnly << -1;
    // One keyboard reading is enough for the whole file, even when an ordinary port is read after
    // it. In the other rows -1 stands for no second reading.
    QTest::newRow("Clavier, then Port B") << 0 << QStringLiteral("both.csv") << false << ownerOnly << kPortB;
    QTest::newRow("Port B") << kPortB << QStringLiteral("lines.csv") << false << asTheUmaskLets << -1;
}

// A history with a reading of the keyboard holds the keys typed meanwhile:
// others may not read its file, whatever the umask lets them.
void ChronogramTest::savedKeystrokesAreTheOwnersOnly()
{
    QFETCH(int, port);
    QFETCH(QString, name);
    QFETCH(bool, earlierFile);
    QFETCH(QFileDevice::Permissions, permissions);
    QFETCH(int, thenPort);
    history_.readingStarted(port, 0ms);
    history_.valueShown(0x1E, 0ms);
    history_.valueShown(0x9E, 10ms);
    history_.readingEnded(20ms);
    if (thenPort >= 0) {
        history_.readingStarted(thenPort, 30ms);
        history_.valueShown(0x00, 30ms);
        history_.readingEnded(40ms);
    }
    show(history_);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (earlierFile) {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        QVERIFY(earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                       | QFileDevice::ReadOther));
    }
    // Fixed, so the result does not hang on the umask of whoever runs the tests. It leaves group
    // and others their read permission, which the keyboard rows must then see removed.
    const mode_t earlierMask = umask(022);

    window_->saveTo(path);

    // Put back before the comparison, which returns from the test when it fails and would leave
    // the process with the wrong umask.
    umask(earlierMask);
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Qt also has flags for what the current user may do; the mask keeps owner, group and others,
    // so only the file's own mode is compared.
    QCOMPARE(QFileInfo(path).permissions() & (owner | others), permissions);
}

void ChronogramTest::failedSaveSaysSoAndKeepsTheHistory()
{
    recordTheSequence(history_);
    show(history_);

    try {
        // No folder can be created under /proc, even by root, so this save fails on any Linux
        // system.
        window_->saveTo(QStringLiteral("/proc/lecport-no-such-folder/history.vcd"));
        QFAIL("the save did not fail");
    } catch (const std::runtime_error& failure) {
        // Only the beginning is compared: the file's name and the system's reason may follow.
        QVERIFY2(QString::fromUtf8(failure.what())
                     .startsWith(QStringLiteral(
                         "Le chronogramme n'a pas pu être enregistré dans /proc/lecport-no-such-folder")),
                 failure.what());
    }
    // What it would have saved is all there to save elsewhere.
    QTemporaryDir folder;
    const QString elsewhere = folder.filePath(QStringLiteral("history.csv"));
    window_->saveTo(elsewhere);
    const std::string saved = contents(elsewhere);
    // The header and the three changes: the failed save took nothing out of the history.
    QCOMPARE(std::count(saved.begin(), saved.end(), '\n'), 4);
}

// The main window's readings are what the history holds: each value shown,
// its port, the reading's start and end.
void ChronogramTest::readingsOfTheWindowGoIntoTheHistory()
{
    ShownWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.form));
    shown.bus.script(0x0241, {0x10, 0x10, 0x20, 0x20});
    // The stop is prepared before the reading starts, because the checks right after the click on
    // gobtn already expect the reading to be over.
    ReadScript script(shown.bus, 0x0241, control<QToolButton>(shown.form, "stopbtn"));
    script.at(6, [&] { clickDuringReading(control<QToolButton>(shown.form, "stopbtn")); });
    pickEntry(control<QComboBox>(shown.form, "Port"), kPortB);
    click(control<QToolButton>(shown.form, "gobtn"));

    const record::History& history = shown.form.history();
    // Four scripted values make two changes: a byte equal to the one before it is not recorded
    // again.
    QCOMPARE(history.size(), std::size_t{2});
    QCOMPARE(history[0].value, PortValue{0x10});
    QVERIFY(history[0].firstOfReading);
    QCOMPARE(history[1].value, PortValue{0x20});
    QCOMPARE(history.readings().size(), std::size_t{1});
    QCOMPARE(history.readings()[0].port, kPortB);
    QVERIFY(!history.readings()[0].running);
}

// No mouse: Ctrl+T opens it from the main window; Space pauses; + and −
// zoom; the arrows scroll; Escape closes it, and the history stays.
void ChronogramTest::keyboardOpensPausesScrollsZoomsAndCloses()
{
    ShownWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.form));
    auto* label = control<QLabel>(shown.form, "Label9");
    QCOMPARE(label->accessibleName(), QStringLiteral("Chronogramme"));
    QVERIFY(!label->toolTip().isEmpty());

    QTest::keyClick(&shown.form, Qt::Key_T, Qt::ControlModifier);
    ChronogramWindow* chronogram = shown.form.chronogram();
    QVERIFY(chronogram && chronogram->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(chronogram));
    QCOMPARE(chronogram->accessibleName(), QStringLiteral("Chronogramme"));
    chronogram->activateWindow();
    ChronogramView& view = chronogram->view();

    QVERIFY(!chronogram->paused());
    // Paused before the spans and starts are compared, since a rolling view would change its start
    // between two lines.
    QTest::keyClick(chronogram, Qt::Key_Space);
    QVERIFY(chronogram->paused());
    const std::int64_t span = view.span();
    QTest::keyClick(chronogram, Qt::Key_Plus);
    // One press halves the span and the opposite key doubles it, so the pair must come back to the
    // exact number, and so must the two arrows, each a quarter of the span.
    QCOMPARE(view.span(), span / 2);
    QTest::keyClick(chronogram, Qt::Key_Minus);
    QCOMPARE(view.span(), span);
    const std::int64_t start = view.start();
    QTest::keyClick(chronogram, Qt::Key_Right);
    QCOMPARE(view.start(), start + span / 4);
    QTest::keyClick(chronogram, Qt::Key_Left);
    QCOMPARE(view.start(), start);
    QTest::keyClick(chronogram, Qt::Key_Space);
    QVERIFY(!chronogram->paused());
    QTest::keyClick(chronogram, Qt::Key_Escape);
    QVERIFY(!chronogram->isVisible());

    // Closing the chronogram leaves the main window to become active again; the shortcut is sent
    // once it is.
    shown.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shown.form));
    QTest::keyClick(&shown.form, Qt::Key_T, Qt::ControlModifier);
    // The same pointer: Escape hid the window without destroying it, and Ctrl+T shows that one
    // again instead of building a second.
    QCOMPARE(shown.form.chronogram(), chronogram);
    QVERIFY(chronogram->isVisible());
}

// Zoomed in to 10 µs on a 600 s history, 500 s in: the scroll bar says
// where, and a step moves on by less than the span, never back to the start.
void ChronogramTest::scrollBarKeepsItsPlaceInALongHistory()
{
    history_.readingStarted(kPortB, 0s);
    history_.valueShown(0x00, 0s);
    history_.valueShown(0x01, 600s);
    history_.readingEnded(600s);
    show(history_);
    ChronogramView& view = window_->view();
    // In nanoseconds 600 s is 6 × 10^11, far past the 2 147 483 647 an int holds, and a QScrollBar
    // counts in int. Its values must therefore be scaled, which is why the test compares a
    // proportion and not a time.
    const std::int64_t at = std::chrono::nanoseconds(500s).count();
    const std::int64_t span = std::chrono::nanoseconds(10us).count();
    view.setRange(at, span);
    auto* scrollBar = window_->findChild<QScrollBar*>(QStringLiteral("scrollBar"));
    QVERIFY(scrollBar);

    // 500 of 600 s is 0.8333 of the way; the tolerance of 0.001 is 0.6 s of this history.
    const double place =
        static_cast<double>(scrollBar->value() - scrollBar->minimum()) / (scrollBar->maximum() - scrollBar->minimum());
    QVERIFY2(
        std::abs(place - 500.0 / 600) < 0.001,
        qPrintable(QStringLiteral("the scroll bar shows %1 of %2").arg(scrollBar->value()).arg(scrollBar->maximum())));
    scrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QVERIFY2(view.start() > at && view.start() <= at + span,
             qPrintable(QStringLiteral("one step right moved the view from %1 ns to %2 ns").arg(at).arg(view.start())));
}

void ChronogramTest::triggerStopsTheRollWithWhatCameBefore_data()
{
    QTest::addColumn<int>("mode");
    // Whether a second firing, with no press of "Réarmer" between, pauses the roll.
    QTest::addColumn<bool>("stopsAgainOnceItRolls");
    QTest::newRow("normal") << 0 << true;
    QTest::newRow("unique") << 1 << false;
}

// Armed, the roll stops at the trigger, three quarters across, what came
// before it on screen. « normal » stops again once the roll goes on;
// « unique » only once "Réarmer" is pressed.
void ChronogramTest::triggerStopsTheRollWithWhatCameBefore()
{
    QFETCH(int, mode);
    QFETCH(bool, stopsAgainOnceItRolls);
    history_.readingStarted(kPortB, 0ms);
    history_.valueShown(0x01, 0ms);
    history_.pass(1ms);
    showRolling();
    QVERIFY(!window_->paused());
    // Fires when PB1 rises. The 0x01 already recorded has PB1 low, so the trigger waits until 0x03
    // comes at 10 ms.
    setTrigger(QStringLiteral("PB1=r"), mode);
    // The window notices new values in its own time, so the test waits, up to 10 s. An empty
    // optional equals no number, so a roll that has not stopped does not match.
    const auto stoppedAt = [this](std::chrono::nanoseconds at) {
        return QTest::qWaitFor([this, at] { return window_->stoppedAtTrigger() == at.count(); }, 10'000);
    };

    history_.valueShown(0x03, 10ms);
    history_.pass(11ms);
    QVERIFY(stoppedAt(10ms));
    QVERIFY(window_->paused());
    const ChronogramView& view = window_->view();
    // Puts 10 ms at three quarters of the span from the left edge, whatever span the window opened
    // with.
    QCOMPARE(view.start(), std::chrono::nanoseconds(10ms).count() - view.span() * 3 / 4);

    window_->setPaused(false);
    // PB1 has to fall before it can rise again: 0x01 at 20 ms makes 0x03 at 30 ms a second firing.
    history_.valueShown(0x01, 20ms);
    history_.valueShown(0x03, 30ms);
    history_.pass(31ms);
    // Waits for the second mark, not for a stop: « unique » marks the change too but lets the roll
    // go on, so a stop would never come in that row.
    QVERIFY(QTest::qWaitFor([this] { return window_->triggerMarks()->marks().size() == 2; }, 10'000));
    QCOMPARE(window_->paused(), stopsAgainOnceItRolls);
    QCOMPARE(window_->stoppedAtTrigger().has_value(), stopsAgainOnceItRolls);

    // Pressed while « normal » is stopped and while « unique » still rolls; both must end up
    // rolling and armed, so the next rise, at 50 ms, stops either.
    QTest::mouseClick(window_->findChild<QToolButton*>(QStringLiteral("rearm")), Qt::LeftButton);
    QVERIFY(!window_->paused());
    history_.valueShown(0x01, 40ms);
    history_.valueShown(0x03, 50ms);
    history_.pass(51ms);
    QVERIFY(stoppedAt(50ms));
}

// A bench of both ports: the trigger reads Port C's lines, judged with
// Port B's byte of the same time, and the save holds both.
void ChronogramTest::aSecondPortsTriggerStopsTheRollAndIsSavedBeside()
{
    // Both ports start at 0x00, so PB1 is low and PC0 has its rise still to come.
    for (auto [history, port] : {std::pair{&history_, kPortB}, std::pair{&portC_, kPortC}}) {
        history->readingStarted(port, 0ms);
        history->valueShown(0x00, 0ms);
        history->pass(1ms);
    }
    window_ = std::make_unique<ChronogramWindow>(record::PortHistories{history_, &portC_}, runStart_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // PB1=1 is a level and PC0=r an edge: the condition fires where PC0 rises while PB1 is high.
    setTrigger(QStringLiteral("PB1=1,PC0=r"));

    // 0x02 raises PB1 and 0x01 raises PC0 at the same 10 ms. Judged with Port B's earlier byte,
    // 0x00, the condition would not fire.
    history_.valueShown(0x02, 10ms);
    portC_.valueShown(0x01, 10ms);
    QVERIFY(QTest::qWaitFor([this] { return window_->stoppedAtTrigger() == std::chrono::nanoseconds(10ms).count(); },
                            10'000));
    const QByteArray saved = savedInUtc(QStringLiteral("both.csv"));

    // The split is on the line feed, so each line keeps its carriage return until it is trimmed;
    // the endsWith() checks below need it gone.
    QList<QByteArray> lines = saved.trimmed().split('\n');
    QVERIFY2(lines.size() == 3, saved.constData());
    for (QByteArray& line : lines)
        line = line.trimmed();
    // The second port has columns of its own, bearing its name, on the same rows as the first.
    QVERIFY(lines[0].contains("décimal Port C"));
    // 0x00 and 0x00 held at the view's left edge, then 0x02 beside 0x01,
    // the first trigger.
    QVERIFY2(lines[1].contains(",0,") && lines[1].endsWith(","), lines[1].constData());
    // 2 is Port B's decimal value and 1 Port C's, in one row since they share a time. The final 1
    // fills the trigger's column, left empty on the row before.
    QVERIFY2(lines[2].contains(",2,") && lines[2].contains(",1,") && lines[2].endsWith(",1"), lines[2].constData());
}

// A line at each change where the condition fires, those of the history
// already there included, which stop nothing.
void ChronogramTest::triggerMarksEachChangeItFiresAt()
{
    recordTheSequence(history_);
    show(history_);

    // PB0 falls once in the sequence, at 20 ms. The reading is already over and the window paused,
    // so this mark comes from going through what is recorded.
    setTrigger(QStringLiteral("PB0=f"));

    QVERIFY(!window_->stoppedAtTrigger());
    const QImage image = drawn();
    // Just under the top of PB7's row: that line stays low, so its own trace runs further down and
    // does not cover the mark.
    const int y = window_->view().traceTop(7) + 1;
    QCOMPARE(image.pixelColor(x(20ms), y), ChronogramView::kTriggerColor);
    QVERIFY(image.pixelColor(x(10ms), y) != ChronogramView::kTriggerColor);
}

// A condition that cannot be read is said beside its field, naming its
// part; the chronogram goes on, marking nothing.
void ChronogramTest::refusedConditionIsSaidNamingItsPart()
{
    recordTheSequence(history_);
    show(history_);

    // A port's lines go from PB0 to PB7.
    setTrigger(QStringLiteral("PB9=r"));

    QVERIFY2(triggerStatus().startsWith(QStringLiteral("Condition refusée : ")), qPrintable(triggerStatus()));
    QVERIFY2(triggerStatus().contains(QStringLiteral("PB9")), qPrintable(triggerStatus()));
    // A refused condition leaves no marks object at all, not an empty one. The empty condition set
    // next is no error and clears the message.
    QVERIFY(!window_->triggerMarks());
    setTrigger(QString());
    QVERIFY(triggerStatus().isEmpty());
}

// The field takes the keys only once asked (Alt+D) and gives them back at
// Enter: Space pauses and rolls on whether a condition is set or not.
void ChronogramTest::rollKeysStillWorkAroundTheTriggersField()
{
    history_.readingStarted(kPortB, 0ms);
    history_.valueShown(0x01, 0ms);
    showRolling();
    window_->activateWindow();
    // Without an active window there is no focus widget, and the check after Alt+D would have
    // nothing to compare.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // Sends the key where a real keyboard would, to whatever has the focus at that moment. Sent
    // straight to the window, Space would pass the test even if the trigger's field had kept the
    // focus.
    const auto press = [this](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : window_.get(), key, modifiers);
    };

    press(Qt::Key_Space);
    QVERIFY(window_->paused());
    press(Qt::Key_D, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), window_->findChild<QLineEdit*>(QStringLiteral("trigger")));
    for (const Qt::Key key : {Qt::Key_B, Qt::Key_Equal, Qt::Key_1})
        press(key);
    press(Qt::Key_Return);
    // The condition is kept as typed, small letter included.
    QCOMPARE(window_->triggerMarks()->condition(), std::string("b=1"));
    // Had the field kept the focus after Enter, this Space would go into its text and the roll
    // would stay paused.
    press(Qt::Key_Space);
    QVERIFY(!window_->paused());
}

// Stopped at a trigger, a save holds what the view shows around it: the
// value held at its left edge first, the trigger marked.
void ChronogramTest::saveStoppedAtATriggerHoldsWhatTheViewShows()
{
    history_.readingStarted(kPortB, 0ms);
    history_.valueShown(0x01, 0ms);
    history_.pass(1ms);
    showRolling();
    // Compares the whole byte, so of the values below only 0x06, at 30 ms, fires it.
    setTrigger(QStringLiteral("B=0x06"));
    history_.valueShown(0x03, 10ms);
    history_.valueShown(0x02, 20ms);
    history_.valueShown(0x06, 30ms);
    history_.valueShown(0x07, 40ms);
    history_.pass(41ms);
    QVERIFY(QTest::qWaitFor([this] { return window_->stoppedAtTrigger().has_value(); }, 10'000));
    // The second number is a length: the view goes from 15 to 35 ms. 0x03, shown at 10 ms, is the
    // value held at its left edge, while 0x07 at 40 ms lies beyond the right one and is not saved.
    window_->view().setRange(std::chrono::nanoseconds(15ms).count(), std::chrono::nanoseconds(20ms).count());
    // Seconds count from the view's left edge, so 20 ms becomes 0.005 and 30 ms 0.015, while the
    // clock time still counts from the run's start. The row for the held value has no changed
    // bits, being no change.
    QCOMPARE(savedInUtc(QStringLiteral("around.csv")),
             QByteArray("heure,secondes,port,décimal,caractère,binaire,hexadécimal,bits changés,déclenchement\r\n"
                        "2026-12-16T20:04:05.015000+00:00,0.000000,Port B,3,\u2403,00000011,03,,\r\n"
                        "2026-12-16T20:04:05.020000+00:00,0.005000,Port B,2,\u2402,00000010,02,00000001,\r\n"
                        "2026-12-16T20:04:05.030000+00:00,0.015000,Port B,6,\u2406,00000110,06,00000100,1\r\n"));
}

void ChronogramTest::placedBesideWhereTheScreenHasRoom_data()
{
    QTest::addColumn<QRect>("mainFrame");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("placed");
    const QRect screen(0, 0, 1024, 768);
    // The position is the frame's and the size the contents'. The main frame ends at 100 + 300 =
    // 400, and a gap of 8 pixels gives 408.
    QTest::newRow("to its right") << QRect(100, 100, 300, 200) << QSize(400, 300) << screen
                                  << QRect(408, 100, 400, 300);
    // To the right it would need 908 + 400 + 8 = 1316 pixels of 1024. To the left it starts at 600
    // - 8 - 408 = 184, the 408 being its width with both borders.
    QTest::newRow("to its left") << QRect(600, 100, 300, 200) << QSize(400, 300) << screen << QRect(184, 100, 400, 300);
    // Neither side has room for 728 pixels, so it covers the main window and is held to the right
    // edge: 1024 - 728 = 296.
    QTest::newRow("over it, at the screen's right edge")
        << QRect(234, 143, 420, 300) << QSize(720, 330) << screen << QRect(296, 143, 720, 330);
    // The size gives way so that the frame fits too: 1024 - 8 = 1016 wide, and 768 - 28 = 740
    // high.
    QTest::newRow("larger than the screen")
        << QRect(234, 143, 420, 300) << QSize(2000, 1000) << screen << QRect(0, 0, 1016, 740);
    // It would start level with the main window at 600, but 300 + 28 pixels must fit above 768, so
    // it moves up to 440.
    QTest::newRow("low on the screen") << QRect(100, 600, 300, 160) << QSize(400, 300) << screen
                                       << QRect(408, 440, 400, 300);
    // The area does not start at 0. Positions are the whole desktop's, so 1100 + 300 + 8 = 1408 is
    // already on the second screen and needs no offset.
    QTest::newRow("on a second screen") << QRect(1100, 50, 300, 200) << QSize(400, 300) << QRect(1024, 0, 1280, 1024)
                                        << QRect(1408, 50, 400, 300);
}

// With a window system's frame of 4 pixels and a 24-pixel title bar.
void ChronogramTest::placedBesideWhereTheScreenHasRoom()
{
    QFETCH(QRect, mainFrame);
    QFETCH(QSize, size);
    QFETCH(QRect, area);
    QFETCH(QRect, placed);

    // QMargins takes left, top, right, bottom: the frame adds 8 pixels to the width and 28 to the
    // height.
    QCOMPARE(placedBeside(mainFrame, QMargins(4, 24, 4, 4), size, area), placed);
}

// On the display it opens on, however wide the layout makes it.
void ChronogramTest::opensWithinTheScreen()
{
    ShownWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.form));
    // The available part of the screen, without the panels a desktop reserves.
    const QRect area = shown.form.screen()->availableGeometry();
    // Declared after the main window, so destroyed before it and before the history it reads.
    ChronogramWindow chronogram(shown.form.history(), runStart_);

    chronogram.showBeside(shown.form);

    // The frame's size is known once the window system has shown the window, so the comparison
    // waits for that.
    QVERIFY(QTest::qWaitForWindowExposed(&chronogram));
    QVERIFY2(area.contains(chronogram.frameGeometry()),
             qPrintable(QStringLiteral("the chronogram at %1,%2 %3×%4 is not within the screen's %5×%6")
                            .arg(chronogram.frameGeometry().x())
                            .arg(chronogram.frameGeometry().y())
                            .arg(chronogram.frameGeometry().width())
                            .arg(chronogram.frameGeometry().height())
                            .arg(area.width())
                            .arg(area.height())));
}

// The class has Q_OBJECT and is declared in a source file, so the .moc included below must come
// after it: it defines the meta-object through which QtTest finds the slots.
LECPORT_QTEST_MAIN(ChronogramTest)
#include "chronogram_test.moc"
