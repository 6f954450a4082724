// SPDX-License-Identifier: MIT
#include "polling/port_polling.h"
#include "port/renderings.h"
#include "ui_test_support.h"
#include "window/main_window.h"
#include "window/screen_text.h"

#include <QAccessible>
#include <QComboBox>
#include <QFrame>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextLayout>
#include <QToolButton>
#include <QWheelEvent>

#include <memory>

using namespace lecport;
using namespace lecport::support;

// Drives a shown main window with simulated mouse, wheel and keyboard input, and checks its
// controls against a scripted bus that stands in for the ports. Qt Test runs a test once for each
// row of its _data function, with init() and cleanup() around every run, so no state passes from
// one row to the next. A reading runs inside the click on "lecture", which returns only when that
// reading has ended. Tests that read therefore set up the bus values and the steps to run at given
// read counts first, then pick an entry, click, and check the outcome afterwards.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsWithPlaceholderTexts_data();
    void startsWithPlaceholderTexts();
    void startsIdleWithStopPressedAndNoEntry();
    void panelsSplitTheClientArea();
    void wideningWidensOnlyTheRightPanel();
    void infoLabelIsABoldAquaI();
    void onlyALeftClickOnInfoAsksForIt_data();
    void onlyALeftClickOnInfoAsksForIt();
    void benchesAreAskedByTheirLabelOrKeys_data();
    void benchesAreAskedByTheirLabelOrKeys();
    void onlySelectorAndAddressHaveTooltips_data();
    void onlySelectorAndAddressHaveTooltips();
    void noControlIsATabStop_data();
    void noControlIsATabStop();
    void everyControlHasAnAccessibleName_data();
    void everyControlHasAnAccessibleName();

    void pickingAnEntryShowsItsAddress_data();
    void pickingAnEntryShowsItsAddress();
    void typingSelectsTheEntryItSpells_data();
    void typingSelectsTheEntryItSpells();
    void typingInsideTheTextKeepsTheCursor_data();
    void typingInsideTheTextKeepsTheCursor();
    void enterNeverAddsAnEntry();
    void codeChangesRunNoPortChange();

    void readingShowsTheByteInFourForms_data();
    void readingShowsTheByteInFourForms();
    void everyByteHasAGlyphInTheCharacterField();
    void changedByteIsShownAndSelectorReturns();
    void unchangedByteNeverSetsAFieldAgain();
    void newReadingOfTheSameByteLeavesTheFieldsAlone();
    void lectureTwiceAndStopOnceEndTheReading();
    void nestedReadingFaultIsReportedAtItsOwnClick();
    void clickOnPressedStopStillStops();
    void lectureWithNoEntryStaysPressedAndReadsNothing();

private:
    // Looks a control up in this test's form. The call must stay qualified: this member hides the
    // support function of the same name, and an unqualified call would find the member itself.
    template <typename Widget> Widget* control(const char* name) const
    {
        return support::control<Widget>(window_->form, name);
    }
    QComboBox* selector() const { return control<QComboBox>("Port"); }
    // Gives the text as it stands at the call, so a test must ask again after each action.
    QString field(const char* name) const { return control<QLineEdit>(name)->text(); }

    std::unique_ptr<ShownWindow> window_;
};

void MainWindowTest::init()
{
    // A new form for every row: the tests count on the placeholder texts, no chosen entry and a
    // bus without accesses as their starting point.
    window_ = std::make_unique<ShownWindow>();
    QVERIFY(QTest::qWaitForWindowExposed(&window_->form));
}

void MainWindowTest::cleanup()
{
    window_.reset();
}

void MainWindowTest::startsWithPlaceholderTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("address") << "TAdresse"
                             << "Adresse";
    QTest::newRow("decimal") << "Bs10"
                             << "Bs10";
    QTest::newRow("character") << "Ascii"
                               << "Ascii";
    QTest::newRow("binary") << "BS2"
                            << "BS2";
    QTest::newRow("hex") << "Bs16"
                         << "Bs16";
}

void MainWindowTest::startsWithPlaceholderTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    // The Latin-1 bytes are a temporary that lives until the end of this statement, so the name
    // pointer must not be used beyond the lookup.
    auto* edit = control<QLineEdit>(name.toLatin1().constData());
    QCOMPARE(edit->text(), text);
    QVERIFY(edit->isReadOnly());
}

void MainWindowTest::startsIdleWithStopPressedAndNoEntry()
{
    QCOMPARE(window_->form.windowTitle(), QStringLiteral("Lecture de ports d'entrée"));
    QVERIFY(control<QToolButton>("stopbtn")->isChecked());
    QVERIFY(!control<QToolButton>("gobtn")->isChecked());
    QVERIFY(selector()->isEnabled());
    // No entry is chosen although the edit line reads "Port": that text is only the start of two
    // entries and matches none in full.
    QCOMPARE(selector()->currentIndex(), -1);
    QCOMPARE(selector()->currentText(), QStringLiteral("Port"));
    QCOMPARE(selector()->count(), 3);
    // The other tests pick entries by these positions: 0 is "Clavier", 1 is "Port B" and 2 is
    // "Port C". A change of order here changes the address each of them expects.
    QCOMPARE(selector()->itemText(0), QStringLiteral("Clavier"));
    QCOMPARE(selector()->itemText(1), QStringLiteral("Port B"));
    QCOMPARE(selector()->itemText(2), QStringLiteral("Port C"));
    QVERIFY(window_->bus.accesses().empty());
}

void MainWindowTest::panelsSplitTheClientArea()
{
    QCOMPARE(window_->form.pos(), QPoint(234, 143));
    QCOMPARE(window_->form.size(), QSize(394, 114));
    // The panels must meet without a gap and fill the form: the second starts at 161, where the
    // first ends, and 161 + 233 = 394 is the form's width.
    QCOMPARE(control<QFrame>("Panel1")->geometry(), QRect(0, 0, 161, 114));
    QCOMPARE(control<QFrame>("Panel2")->geometry(), QRect(161, 0, 233, 114));
    for (const char* panel : {"Panel1", "Panel2"})
        QCOMPARE(control<QFrame>(panel)->frameShadow(), QFrame::Raised);
    QCOMPARE(control<QToolButton>("gobtn")->geometry(), QRect(136, 75, 41, 22));
    QCOMPARE(control<QToolButton>("stopbtn")->geometry(), QRect(176, 75, 33, 22));
    QCOMPARE(selector()->geometry(), QRect(8, 12, 145, 21));
}

void MainWindowTest::wideningWidensOnlyTheRightPanel()
{
    window_->form.resize(600, 200);
    // The wait lets pending resize and layout events run first. The left panel keeps its 161
    // pixels, so the right one gets 600 - 161 = 439; both take the new height of 200.
    QTRY_COMPARE(control<QFrame>("Panel2")->geometry(), QRect(161, 0, 439, 200));
    QCOMPARE(control<QFrame>("Panel1")->geometry(), QRect(0, 0, 161, 200));
    QCOMPARE(control<QToolButton>("gobtn")->pos(), QPoint(136, 75));
}

void MainWindowTest::infoLabelIsABoldAquaI()
{
    auto* info = control<QLabel>("Label8");
    QCOMPARE(info->text(), QStringLiteral("i"));
    QCOMPARE(info->geometry(), QRect(144, 96, 9, 20));
    QVERIFY(info->font().bold());
    QCOMPARE(info->font().pixelSize(), 16);
    // What is drawn, not just what is set: the glyph's stem is pure aqua.
    const QImage drawn = info->grab().toImage();
    bool aqua = false;
    for (int y = 0; y < drawn.height() && !aqua; ++y)
        for (int x = 0; x < drawn.width() && !aqua; ++x)
            aqua = drawn.pixelColor(x, y) == QColor(0x00, 0xFF, 0xFF);
    QVERIFY(aqua);
}

// As a label's click event: a left button released over it.
void MainWindowTest::onlyALeftClickOnInfoAsksForIt_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("requests");
    QTest::newRow("left") << Qt::LeftButton << 1;
    QTest::newRow("right") << Qt::RightButton << 0;
    QTest::newRow("middle") << Qt::MiddleButton << 0;
}

void MainWindowTest::onlyALeftClickOnInfoAsksForIt()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, requests);
    auto* info = control<QLabel>("Label8");
    QSignalSpy asked(&window_->form, &TForm1::infoRequested);

    // Sent to the native window rather than to the label, so that Qt finds the widget under the
    // point as it does for a real click. A control lying over the label would take the click and
    // fail the test. The label's centre must be mapped to form coordinates for this.
    QTest::mouseClick(window_->form.windowHandle(), button, {}, info->mapTo(&window_->form, info->rect().center()));

    QCOMPARE(asked.count(), requests);
}

void MainWindowTest::benchesAreAskedByTheirLabelOrKeys_data()
{
    QTest::addColumn<bool>("byKeys");
    QTest::newRow("click") << false;
    QTest::newRow("keys") << true;
}

void MainWindowTest::benchesAreAskedByTheirLabelOrKeys()
{
    QFETCH(bool, byKeys);
    auto* benches = control<QLabel>("Label10");
    QSignalSpy asked(&window_->form, &TForm1::benchesRequested);

    // Ctrl+B goes to the form itself, so the shortcut has to work without the focus being in a
    // particular control. Both ways must ask exactly once.
    if (byKeys)
        QTest::keyClick(&window_->form, Qt::Key_B, Qt::ControlModifier);
    else
        QTest::mouseClick(window_->form.windowHandle(), Qt::LeftButton, {},
                          benches->mapTo(&window_->form, benches->rect().center()));

    QCOMPARE(asked.count(), 1);
}

void MainWindowTest::onlySelectorAndAddressHaveTooltips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("selector") << "Port"
                              << "Port consulté";
    QTest::newRow("address") << "TAdresse"
                             << "Adresse du port consulté";
    // These controls must have no tooltip: the empty string is the expected value, and each name
    // also serves as the row's tag.
    for (const char* name : {"Bs10", "Ascii", "BS2", "Bs16", "gobtn", "stopbtn", "Label8"})
        QTest::newRow(name) << name << QString();
}

void MainWindowTest::onlySelectorAndAddressHaveTooltips()
{
    QFETCH(QString, name);
    QFETCH(QString, toolTip);
    QCOMPARE(control<QWidget>(name.toLatin1().constData())->toolTip(), toolTip);
}

void MainWindowTest::noControlIsATabStop_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::FocusPolicy>("policy");
    // ClickFocus lets the selector and the fields take the focus from the mouse, so their text can
    // be selected, but leaves them out of the Tab order. The buttons and labels take no focus at
    // all, so pressing "lecture" does not move it.
    for (const char* name : {"Port", "TAdresse", "Bs10", "Ascii", "BS2", "Bs16"})
        QTest::newRow(name) << name << Qt::ClickFocus;
    for (const char* name : {"gobtn", "stopbtn", "Label1", "Label8", "Label10"})
        QTest::newRow(name) << name << Qt::NoFocus;
}

void MainWindowTest::noControlIsATabStop()
{
    QFETCH(QString, name);
    QFETCH(Qt::FocusPolicy, policy);
    QCOMPARE(control<QWidget>(name.toLatin1().constData())->focusPolicy(), policy);
}

void MainWindowTest::everyControlHasAnAccessibleName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("selector") << "Port"
                              << "Port";
    QTest::newRow("address") << "TAdresse"
                             << "Adresse (hexadécimal)";
    QTest::newRow("decimal") << "Bs10"
                             << "Base10";
    QTest::newRow("character") << "Ascii"
                               << "Equivalent ASCII";
    QTest::newRow("binary") << "BS2"
                            << "Base 2";
    QTest::newRow("hex") << "Bs16"
                         << "Base16";
    QTest::newRow("lecture") << "gobtn"
                             << "lecture";
    QTest::newRow("stop") << "stopbtn"
                          << "stop";
    QTest::newRow("info") << "Label8"
                          << "Info";
    QTest::newRow("benches") << "Label10"
                             << "Bancs du réseau";
}

void MainWindowTest::everyControlHasAnAccessibleName()
{
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    // Asks the interface a screen reader would use instead of the widget's property, so a name Qt
    // derives from, say, a button's text counts too. Qt owns the interface; it must not be deleted
    // here.
    QAccessibleInterface* accessible =
        QAccessible::queryAccessibleInterface(control<QWidget>(name.toLatin1().constData()));
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
}

void MainWindowTest::pickingAnEntryShowsItsAddress_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("address");
    QTest::newRow("list Clavier") << "list" << 0 << "60H";
    QTest::newRow("list Port B") << "list" << 1 << "241H";
    QTest::newRow("list Port C") << "list" << 2 << "242H";
    QTest::newRow("arrow key") << "key" << 0 << "60H";
    QTest::newRow("wheel") << "wheel" << 0 << "60H";
}

void MainWindowTest::pickingAnEntryShowsItsAddress()
{
    QFETCH(QString, how);
    QFETCH(int, entry);
    QFETCH(QString, address);
    // The form starts with "stop" pressed, so the later check that a port change presses it would
    // prove nothing unless "lecture" were pressed first.
    click(control<QToolButton>("gobtn")); // no entry yet: "lecture" just stays pressed
    QVERIFY(control<QToolButton>("gobtn")->isChecked());

    if (how == "list") {
        pickEntry(selector(), entry);
    } else if (how == "key") {
        // With no entry chosen the index is -1, so one step down lands on entry 0.
        QTest::keyClick(selector(), Qt::Key_Down);
    } else {
        const QPointF centre = QRectF(selector()->rect()).center();
        // An angle delta of -120 is one notch towards the user, which moves the selection one
        // entry down, from -1 to 0.
        QWheelEvent wheel(centre, selector()->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(selector(), &wheel);
    }

    QCOMPARE(selector()->currentIndex(), entry);
    QCOMPARE(field("TAdresse"), address);
    QVERIFY(control<QToolButton>("stopbtn")->isChecked());
    QVERIFY(!control<QToolButton>("gobtn")->isChecked());
    // The placeholder is still there and the bus untouched: choosing a port shows its address but
    // reads nothing.
    QCOMPARE(field("Bs10"), QStringLiteral("Bs10"));
    QVERIFY(window_->bus.accesses().empty());
}

void MainWindowTest::typingSelectsTheEntryItSpells_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("address");
    // The match is on the whole text and its case. "Port C" selects entry 2 only with its last
    // letter; "Port" and "clavier" match nothing, so the index returns to -1 and the address field
    // is emptied.
    QTest::newRow("an entry") << "Port C" << 2 << "242H";
    QTest::newRow("the start of one") << "Port" << -1 << "";
    QTest::newRow("another case") << "clavier" << -1 << "";
    QTest::newRow("no entry at all") << "0x378" << -1 << "";
}

void MainWindowTest::typingSelectsTheEntryItSpells()
{
    QFETCH(QString, typed);
    QFETCH(int, entry);
    QFETCH(QString, address);
    pickEntry(selector(), 1);
    // setChecked() presses the button without sending clicked(). With an entry picked, a real
    // click would start a reading here and not return until it was stopped.
    control<QToolButton>("gobtn")->setChecked(true); // as a press of "lecture" leaves it

    window_->form.activateWindow();
    // A widget gets the keyboard focus only in an active window; without this wait the hasFocus()
    // check below could fail by timing alone.
    QVERIFY(QTest::qWaitForWindowActive(&window_->form));
    QLineEdit* edit = selector()->lineEdit();
    click(edit);
    QVERIFY(edit->hasFocus());
    // Selected so that the first keystroke replaces "Port B" instead of adding to it.
    edit->selectAll();
    QTest::keyClicks(edit, typed);

    // The text must be exactly what was typed: an editable combo box completes entries by default,
    // which could turn "Port" into "Port B".
    QCOMPARE(selector()->currentText(), typed);
    QCOMPARE(selector()->currentIndex(), entry);
    QCOMPARE(field("TAdresse"), address);
    QVERIFY(control<QToolButton>("stopbtn")->isChecked());
    QCOMPARE(selector()->count(), 3);

    // Leaving the selector changes none of it.
    click(control<QLineEdit>("Bs10"));
    QVERIFY(control<QLineEdit>("Bs10")->hasFocus());
    QCOMPARE(selector()->currentText(), typed);
    QCOMPARE(selector()->currentIndex(), entry);
    QCOMPARE(field("TAdresse"), address);
}

// A keystroke in the middle of the text lands there, whether the text then
// spells an entry or no longer does, and so does the next one.
void MainWindowTest::typingInsideTheTextKeepsTheCursor_data()
{
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("entry");
    // In "Port B", "x" typed at 4 gives "Portx B" with the cursor at 5, and no entry. In "Por C",
    // "t" at 3 completes "Port C", which selects entry 2 while the cursor must stay at 4. The
    // third row adds a second key: if the first one sent the cursor to the end, the text would
    // become "Portx By" instead of "Portxy B".
    QTest::newRow("leaving an entry") << 1 << "" << 4 << "x"
                                      << "Portx B" << -1;
    QTest::newRow("spelling an entry") << -1 << "Por C" << 3 << "t"
                                       << "Port C" << 2;
    QTest::newRow("two keystrokes") << 1 << "" << 4 << "xy"
                                    << "Portxy B" << -1;
}

void MainWindowTest::typingInsideTheTextKeepsTheCursor()
{
    QFETCH(int, chosen);
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QFETCH(int, entry);
    // -1 means that no entry is picked first, and an empty text below means that the chosen
    // entry's own text is kept.
    if (chosen >= 0)
        pickEntry(selector(), chosen);
    QLineEdit* edit = selector()->lineEdit();
    if (!text.isEmpty())
        edit->setText(text);
    window_->form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window_->form));
    click(edit);
    // Set after the click, because the click puts the cursor wherever the mouse points.
    edit->setCursorPosition(cursor);

    QTest::keyClicks(edit, typed);

    QCOMPARE(selector()->currentText(), result);
    QCOMPARE(selector()->currentIndex(), entry);
    QCOMPARE(edit->cursorPosition(), cursor + typed.size());
}

// An editable combo box by default adds its text to the list when Return is pressed. Both Return
// and the keypad's Enter are tried, one through the edit line and one through the box, and the
// list must keep its three entries. The typed text spells none of them, so the address field is
// emptied.
void MainWindowTest::enterNeverAddsAnEntry()
{
    QLineEdit* edit = selector()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Port D"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(selector(), Qt::Key_Enter);

    QCOMPARE(selector()->count(), 3);
    QCOMPARE(selector()->findText(QStringLiteral("Port D")), -1);
    QCOMPARE(selector()->currentIndex(), -1);
    QCOMPARE(field("TAdresse"), QString());
}

// Only the user's actions count as a port change. Had either of these calls counted as one, the
// address field would show 241H or 242H instead of its placeholder.
void MainWindowTest::codeChangesRunNoPortChange()
{
    selector()->setCurrentIndex(1);
    selector()->setEditText(QStringLiteral("Port C"));
    QCOMPARE(field("TAdresse"), QStringLiteral("Adresse"));
}

void MainWindowTest::readingShowsTheByteInFourForms_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("binary");
    QTest::addColumn<QString>("hex");
    // One byte in four notations: 0x41 is 4 * 16 + 1 = 65, in bits 0100 0001. Binary is padded to
    // eight digits and hexadecimal to two, as the zero row shows; decimal is not padded.
    QTest::newRow("Port B letter") << 1 << 0x0241 << 0x41 << "65"
                                   << "A"
                                   << "01000001"
                                   << "41";
    QTest::newRow("Port C zero leaves the character empty") << 2 << 0x0242 << 0x00 << "0"
                                                            << ""
                                                            << "00000000"
                                                            << "00";
    QTest::newRow("Clavier accented letter") << 0 << 0x0060 << 0xE9 << "233"
                                             << "é"
                                             << "11101001"
                                             << "E9";
    QTest::newRow("control code as its picture") << 1 << 0x0241 << 0x07 << "7"
                                                 << "\u2407"
                                                 << "00000111"
                                                 << "07";
    // This byte tells Windows-1252 from Latin-1, where 0x80 is a control code and not the euro
    // sign.
    QTest::newRow("Windows-1252 euro") << 1 << 0x0241 << 0x80 << "128"
                                       << "€"
                                       << "10000000"
                                       << "80";
    QTest::newRow("code Windows-1252 leaves undefined") << 2 << 0x0242 << 0x81 << "129"
                                                        << "\uFFFD"
                                                        << "10000001"
                                                        << "81";
    QTest::newRow("all bits") << 0 << 0x0060 << 0xFF << "255"
                              << "ÿ"
                              << "11111111"
                              << "FF";
}

void MainWindowTest::readingShowsTheByteInFourForms()
{
    QFETCH(int, entry);
    QFETCH(int, port);
    QFETCH(int, byte);
    QFETCH(QString, decimal);
    QFETCH(QString, character);
    QFETCH(QString, binary);
    QFETCH(QString, hex);
    const auto address = static_cast<PortAddress>(port);
    window_->bus.script(address, {static_cast<PortValue>(byte)});
    ReadScript script(window_->bus, address, control<QToolButton>("stopbtn"));
    // Starts as the failing value, so the test cannot pass if the step at read 5 never runs.
    bool selectorEnabledWhileReading = true;
    script.at(5, [&] {
        selectorEnabledWhileReading = selector()->isEnabled();
        clickDuringReading(control<QToolButton>("stopbtn"));
    });
    pickEntry(selector(), entry);

    // Returns only after the step above has pressed "stop". The selector, disabled during the
    // reading, must be enabled again by then.
    click(control<QToolButton>("gobtn"));

    QVERIFY(!script.ranAway());
    QVERIFY(!selectorEnabledWhileReading);
    QVERIFY(selector()->isEnabled());
    QCOMPARE(field("Bs10"), decimal);
    QCOMPARE(field("Ascii"), character);
    QCOMPARE(field("BS2"), binary);
    QCOMPARE(field("Bs16"), hex);
    QVERIFY(control<QToolButton>("stopbtn")->isChecked());
}

// Fallback fonts count, so the text is laid out as the field draws it and
// the glyphs it got are looked at: index 0 is a font's missing-glyph box.
// The faces come from scripts/install-deps.sh, as the package depends on.
void MainWindowTest::everyByteHasAGlyphInTheCharacterField()
{
    const QFont font = control<QLineEdit>("Ascii")->font();
    QStringList missing;
    // Starts at 1 because a zero byte leaves the character field empty, and there is no glyph to
    // look for.
    for (int byte = 1; byte <= 0xFF; ++byte) {
        const QString shown = screenText(renderCharacter(static_cast<PortValue>(byte)));
        QTextLayout layout(shown, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // Collects every failing byte before the check, so one run names them all. An entry gives
        // the byte and the character shown for it: byte 7 would appear as "0x07 (U+2407)".
        for (const QGlyphRun& run : layout.glyphRuns())
            if (run.glyphIndexes().contains(0))
                missing << QStringLiteral("0x%1 (U+%2)")
                               .arg(byte, 2, 16, QLatin1Char('0'))
                               .arg(shown.at(0).unicode(), 4, 16, QLatin1Char('0'));
    }
    QVERIFY2(missing.isEmpty(), qPrintable("no glyph for " + missing.join(", ")));
}

void MainWindowTest::changedByteIsShownAndSelectorReturns()
{
    // The second 0x30 changes nothing. 0x31 differs from the value shown, but the byte displayed
    // is the one read next, 0x32, so the field goes from "48" to "50" and never shows "49".
    window_->bus.script(0x0241, {0x30, 0x30, 0x31, 0x32});
    ReadScript script(window_->bus, 0x0241, control<QToolButton>("stopbtn"));
    script.at(6, [this] { clickDuringReading(control<QToolButton>("stopbtn")); });
    QSignalSpy decimalChanges(control<QLineEdit>("Bs10"), &QLineEdit::textChanged);
    pickEntry(selector(), 1);

    click(control<QToolButton>("gobtn"));

    QCOMPARE(field("Bs10"), QStringLiteral("50")); // the second read of the change, 0x32
    QCOMPARE(decimalChanges.count(), 2);
    QCOMPARE(decimalChanges.at(0).at(0).toString(), QStringLiteral("48"));
    QCOMPARE(decimalChanges.at(1).at(0).toString(), QStringLiteral("50"));
    QVERIFY(selector()->isEnabled());
}

// Setting a field's text drops its selection; a selection made after the
// first value was shown must therefore survive every unchanged pass.
void MainWindowTest::unchangedByteNeverSetsAFieldAgain()
{
    window_->bus.script(0x0242, {0x41});
    ReadScript script(window_->bus, 0x0242, control<QToolButton>("stopbtn"));
    const char* const fields[] = {"Bs10", "Ascii", "BS2", "Bs16"};
    // By the second read the first value is on show, so the selection is made on the final text
    // and not on the placeholder.
    script.at(2, [&] {
        for (const char* name : fields)
            control<QLineEdit>(name)->setSelection(0, 1);
    });
    script.at(50, [this] { clickDuringReading(control<QToolButton>("stopbtn")); });
    pickEntry(selector(), 2);

    click(control<QToolButton>("gobtn"));

    // Guards against an early end: with only a few passes, surviving selections would prove
    // little.
    QVERIFY(script.reads() >= 50);
    for (const char* name : fields)
        QVERIFY2(control<QLineEdit>(name)->hasSelectedText(), name);
}

// A reading always shows its first value; a field that already holds the
// text is still left as it is.
void MainWindowTest::newReadingOfTheSameByteLeavesTheFieldsAlone()
{
    window_->bus.script(0x0060, {0x00});
    ReadScript script(window_->bus, 0x0060, control<QToolButton>("stopbtn"));
    // The read count runs on across both readings. The first is stopped at read 2 and ends with
    // read 3; the second is stopped at its first read, number 4, and ends with read 5.
    script.at(2, [this] { clickDuringReading(control<QToolButton>("stopbtn")); });
    script.at(4, [this] { clickDuringReading(control<QToolButton>("stopbtn")); });
    pickEntry(selector(), 0);
    click(control<QToolButton>("gobtn"));
    const char* const fields[] = {"Bs10", "BS2", "Bs16"}; // the character field is empty
    // Made between the two readings, on the texts the first one left. The second shows the same
    // texts, and setting them again would clear these selections.
    for (const char* name : fields)
        control<QLineEdit>(name)->setSelection(0, 1);

    click(control<QToolButton>("gobtn"));

    QCOMPARE(script.reads(), std::size_t{5});
    for (const char* name : fields)
        QVERIFY2(control<QLineEdit>(name)->hasSelectedText(), name);
}

void MainWindowTest::lectureTwiceAndStopOnceEndTheReading()
{
    window_->bus.script(0x0241, {0x41});
    ReadScript script(window_->bus, 0x0241, control<QToolButton>("stopbtn"));
    std::size_t readsWhenStopped = 0;
    // This click starts a second reading from within the first one's event handling, so two loops
    // are on the stack when "stop" is clicked once at read 8.
    script.at(3, [this] { clickDuringReading(control<QToolButton>("gobtn")); });
    script.at(8, [&] {
        readsWhenStopped = script.reads();
        clickDuringReading(control<QToolButton>("stopbtn"));
    });
    QSignalSpy lectureClicks(control<QToolButton>("gobtn"), &QToolButton::clicked);
    pickEntry(selector(), 1);

    click(control<QToolButton>("gobtn"));

    QVERIFY(!script.ranAway());
    // Both clicks reached the button, so the second reading really was asked for while the first
    // was running.
    QCOMPARE(lectureClicks.count(), 2);
    // The pass that saw the stop ends each loop: the inner one reads once
    // more, the outer one once more after it.
    QCOMPARE(script.reads(), readsWhenStopped + 2);
    QVERIFY(control<QToolButton>("stopbtn")->isChecked());
    QVERIFY(selector()->isEnabled());
}

// The nested start's first access, the mode word, is refused: its own click
// reports it, and the reading it was started from goes on until "stop",
// the selector disabled as long as it runs.
void MainWindowTest::nestedReadingFaultIsReportedAtItsOwnClick()
{
    window_->bus.script(0x0241, {0x41});
    constexpr std::size_t kNestedModeWord = 7; // after the start and two passes
    // The bus numbers all its accesses, not just the data reads: the nested start is asked for at
    // read 3, yet its mode word is access 7.
    window_->bus.failAccess(kNestedModeWord, "refused");
    ReadScript script(window_->bus, 0x0241, control<QToolButton>("stopbtn"));
    ErrorBox seen;
    // The nested click must be over before read 4 can happen, and its error box waits for an
    // answer, so closing the box is arranged in this same step.
    script.at(3, [&] {
        clickDuringReading(control<QToolButton>("gobtn"));
        closeErrorBoxWhenShown(seen);
    });
    bool selectorEnabledAfterTheFault = true;
    script.at(10, [&] {
        selectorEnabledAfterTheFault = selector()->isEnabled();
        clickDuringReading(control<QToolButton>("stopbtn"));
    });
    pickEntry(selector(), 1);

    click(control<QToolButton>("gobtn"));

    QVERIFY(!script.ranAway());
    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("Instruction privilégiée."));
    // "stop" at read 10 and one last pass make 11. The nested reading adds none, since it was
    // refused before it read any data.
    QCOMPARE(script.reads(), std::size_t{11}); // the outer reading went on to its stop
    // Still reading: the selector stays disabled until that reading ends.
    QVERIFY(!selectorEnabledAfterTheFault);
    QVERIFY(selector()->isEnabled());
}

void MainWindowTest::clickOnPressedStopStillStops()
{
    window_->bus.script(0x0060, {0x41});
    ReadScript script(window_->bus, 0x0060, control<QToolButton>("stopbtn"));
    // Clicking a button that is already down does not change its state, so the reading has to end
    // on the click itself; waiting for a change of state would leave it running.
    script.at(4, [this] {
        // "stop" pressed by the code, as a port change does; the user's click
        // on the already pressed button must still end the reading.
        control<QToolButton>("stopbtn")->setChecked(true);
        clickDuringReading(control<QToolButton>("stopbtn"));
    });
    pickEntry(selector(), 0);

    click(control<QToolButton>("gobtn"));

    QVERIFY(!script.ranAway());
    QVERIFY(control<QToolButton>("stopbtn")->isChecked());
}

// With no entry there is no port to read, so the click returns at once. The selector must stay
// enabled, or the user could not choose a port and leave this state.
void MainWindowTest::lectureWithNoEntryStaysPressedAndReadsNothing()
{
    click(control<QToolButton>("gobtn"));

    QVERIFY(control<QToolButton>("gobtn")->isChecked());
    QVERIFY(!control<QToolButton>("stopbtn")->isChecked());
    QVERIFY(window_->bus.accesses().empty());
    QVERIFY(selector()->isEnabled());
    QCOMPARE(field("Bs10"), QStringLiteral("Bs10"));
}

LECPORT_QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
