// SPDX-License-Identifier: MIT
#include "chronogram.h"

#include "chronogram_view.h"
#include "error_report.h"
#include "port/port_table.h"
#include "record/formats.h"
#include "window_font.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace lecport {

namespace {

// Shows port histories in a window of its own, pausable, zoomable, stoppable at a trigger and
// savable to a file. The view holds the range shown and whether it follows the newest time; the
// buttons, shortcuts and scroll bar act on it, and its signals bring the pause button and scroll
// bar back in step. A timer looks for new trigger marks, then repaints where something changed. A
// condition must be set before the trigger can be armed. Saving picks a range, collects its
// changes and hands them to the writer that the file's name selects.
constexpr int kScrollSteps = 100; // of the span, for the scroll bar
// What the save writes where the name says nothing else.
constexpr record::Format kSavedByDefault = record::Format::Vcd;
const QString kPictureSuffix = QStringLiteral(".png");
const QString kPictureFilter = QStringLiteral("Images PNG (*.png)");

// The formats of the table that a save dialog offers, by a file's name.
const record::FormatRow* offeredFormatOf(const QString& path)
{
    // A format without a filter text counts as none here, so such a name is treated like an
    // unknown suffix by both saveTo and saveAs.
    const record::FormatRow* row = record::formatOfFile(path.toStdString());
    return row && !row->filter.empty() ? row : nullptr;
}
// 2^30 fits an int with room to spare, so a count of steps kept below it can be cast without
// overflow.
constexpr std::int64_t kMostScrollSteps = std::int64_t{1} << 30;

// A writer's text into a file that takes the place of the old one only
// once it is whole.
class SaveFileOutput final : public record::Output {
public:
    // Borrows the file, which must outlive it; saveTo declares the file first, then this, then the
    // writer that uses it.
    explicit SaveFileOutput(QSaveFile& file)
        : file_(file)
    {}

    void write(std::string_view text) override
    {
        // A short write has no way to report itself from here. Cancelling makes the later commit()
        // fail, which is where saveTo throws, and the old file stays as it was.
        if (file_.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
            file_.cancelWriting();
    }
    // Nothing to flush after a record: the text takes its place as a whole at commit().
    void recordComplete() override {}

private:
    QSaveFile& file_;
};

// Returns the error instead of throwing it, so that each caller's own throw shows where the
// function ends.
std::runtime_error saveFailure(const QString& path, const QString& why)
{
    return std::runtime_error(
        QStringLiteral("Le chronogramme n'a pas pu être enregistré dans %1 : %2").arg(path, why).toStdString());
}

QToolButton* button(const QString& text, const QString& accessibleName, QWidget* parent)
{
    auto* made = new QToolButton(parent);
    made->setText(text);
    made->setToolTip(accessibleName);
    made->setAccessibleName(accessibleName);
    // A click leaves the keyboard focus where it was.
    made->setFocusPolicy(Qt::NoFocus);
    return made;
}

} // namespace

// Every widget made here has this window as its parent and is deleted with it by Qt. The histories
// go both to the view and to histories_, which the trigger, the scroll bar and the saves read.
ChronogramWindow::ChronogramWindow(record::PortHistories histories, record::WallTime runStart, QWidget* parent)
    : QWidget(parent)
    , histories_(histories)
    , runStart_(runStart)
    , view_(new ChronogramView(histories, runStart, this))
    , pause_(button(QStringLiteral("Pause"), QStringLiteral("Arrêter le défilement (Espace)"), this))
    , scrollBar_(new QScrollBar(Qt::Horizontal, this))
    , frames_(new QTimer(this))
    , condition_(new QLineEdit(this))
    , mode_(new QComboBox(this))
    , triggerStatus_(new QLabel(this))
{
    setObjectName(QStringLiteral("Chronogram"));
    setWindowTitle(QStringLiteral("Chronogramme"));
    setAccessibleName(QStringLiteral("Chronogramme"));
    setFont(windowFont());
    // Closing it must not keep the program running once the main window
    // is closed, nor end it while the main window is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(720, 330);

    pause_->setObjectName(QStringLiteral("pause"));
    // Checked means paused; the handlers below keep that in step with the view in both directions.
    pause_->setCheckable(true);
    auto* zoomOut = button(QStringLiteral("−"), QStringLiteral("Élargir (−)"), this);
    zoomOut->setObjectName(QStringLiteral("zoomOut"));
    auto* zoomIn = button(QStringLiteral("+"), QStringLiteral("Resserrer (+)"), this);
    zoomIn->setObjectName(QStringLiteral("zoomIn"));
    auto* save = button(QStringLiteral("Enregistrer…"), QStringLiteral("Enregistrer l'historique (Ctrl+S)"), this);
    save->setObjectName(QStringLiteral("save"));
    auto* help = new QLabel(QStringLiteral("Clic gauche : repère A, clic droit : repère B ; molette : zoom"), this);
    view_->setObjectName(QStringLiteral("chronogramView"));
    scrollBar_->setObjectName(QStringLiteral("scrollBar"));
    scrollBar_->setAccessibleName(QStringLiteral("Défilement de l'historique"));
    scrollBar_->setFocusPolicy(Qt::NoFocus);

    // The trigger: its condition in the watch's words, its mode, re-arming.
    auto* conditionLabel = new QLabel(QStringLiteral("&Déclenchement :"), this);
    conditionLabel->setBuddy(condition_);
    condition_->setObjectName(QStringLiteral("trigger"));
    condition_->setAccessibleName(QStringLiteral("Condition de déclenchement"));
    condition_->setPlaceholderText(QStringLiteral("PB3=r,B&0x0F=0x05"));
    condition_->setToolTip(QStringLiteral("Par ligne (PB3) 0, 1, r, f ou e ; par octet (B) une valeur, sous un masque"
                                          " (B&0x0F=0x05) ; les termes séparés par des virgules. Entrée l'arme."));
    // Neither takes the keys the roll is worked with until it is asked to:
    // Alt+D or Alt+O, or a click; each gives them back once it is done.
    condition_->setFocusPolicy(Qt::ClickFocus);
    mode_->setFocusPolicy(Qt::ClickFocus);
    mode_->setObjectName(QStringLiteral("triggerMode"));
    mode_->setAccessibleName(QStringLiteral("Mode de déclenchement"));
    // The order matters: index 0 is read as « normal » when the roll resumes, any other as «
    // unique ».
    mode_->addItems({QStringLiteral("normal"), QStringLiteral("unique")});
    mode_->setToolTip(QStringLiteral("normal : réarmé quand le défilement reprend ; unique : seulement par"
                                     " « Réarmer »"));
    auto* modeLabel = new QLabel(QStringLiteral("M&ode :"), this);
    modeLabel->setBuddy(mode_);
    auto* rearm = button(QStringLiteral("Réarmer"), QStringLiteral("Réarmer le déclenchement"), this);
    rearm->setObjectName(QStringLiteral("rearm"));
    triggerStatus_->setObjectName(QStringLiteral("triggerStatus"));

    auto* tools = new QHBoxLayout;
    tools->addWidget(pause_);
    tools->addWidget(zoomOut);
    tools->addWidget(zoomIn);
    tools->addWidget(save);
    tools->addSpacing(12);
    tools->addWidget(help);
    tools->addStretch();
    auto* triggerTools = new QHBoxLayout;
    triggerTools->addWidget(conditionLabel);
    triggerTools->addWidget(condition_, 1);
    triggerTools->addWidget(modeLabel);
    triggerTools->addWidget(mode_);
    triggerTools->addWidget(rearm);
    triggerTools->addWidget(triggerStatus_, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(tools);
    layout->addLayout(triggerTools);
    layout->addWidget(view_, 1);
    layout->addWidget(scrollBar_);

    // The button only asks; the view holds the state, and answers through followingChanged.
    connect(pause_, &QToolButton::toggled, this, [this](bool checked) { view_->setFollowing(!checked); });
    // Runs however the roll was stopped or resumed: by button, key, scroll bar or trigger. The
    // button's signals are blocked while it is set, or it would call setFollowing again from
    // inside the view's own signal.
    connect(view_, &ChronogramView::followingChanged, this, [this](bool following) {
        const QSignalBlocker quiet(pause_);
        pause_->setChecked(!following);
        // The roll goes on: what it stopped at is no longer shown; in
        // « normal », the next trigger stops it again.
        if (following && stoppedAt_) {
            // A set stoppedAt_ implies that marks_ is set, since setCondition clears both
            // together; arm() may therefore be called here.
            stoppedAt_.reset();
            if (mode_->currentIndex() == 0)
                arm();
            else
                say(QStringLiteral("Désarmé : « Réarmer » pour le déclenchement suivant."));
        }
    });
    // Giving up the focus afterwards lets Space and the arrows work the roll again instead of
    // editing the text.
    connect(condition_, &QLineEdit::returnPressed, this, [this] {
        setCondition(condition_->text());
        condition_->clearFocus();
    });
    // The choice itself does nothing at once: the mode is read when the roll resumes after a
    // trigger.
    connect(mode_, &QComboBox::activated, this, [this] { mode_->clearFocus(); });
    connect(rearm, &QToolButton::clicked, this, [this] {
        // With no condition there is nothing to arm, and arm() reads marks_ without checking it.
        if (!marks_)
            return;
        // Cleared before the roll resumes, so that the followingChanged handler skips its own
        // re-arming. Otherwise « unique » would replace the status that arm() sets with « Désarmé
        // ».
        stoppedAt_.reset();
        arm();
        view_->setFollowing(true);
    });
    connect(zoomIn, &QToolButton::clicked, this, [this] { view_->zoom(0.5); });
    connect(zoomOut, &QToolButton::clicked, this, [this] { view_->zoom(2); });
    connect(save, &QToolButton::clicked, this, &ChronogramWindow::saveAs);
    connect(view_, &ChronogramView::rangeChanged, this, &ChronogramWindow::updateScrollBar);
    // The two connections form a loop, from view to bar and from bar to view; updateScrollBar
    // breaks it by blocking the bar's signals.
    connect(scrollBar_, &QScrollBar::valueChanged, this, &ChronogramWindow::scrolledTo);

    // The whole chronogram from the keyboard.
    const auto key = [this](const QKeySequence& sequence, auto action) {
        // The window owns each shortcut, which by Qt's default context acts while this window is
        // the active one.
        connect(new QShortcut(sequence, this), &QShortcut::activated, this, action);
    };
    key(Qt::Key_Space, [this] { setPaused(!paused()); });
    key(Qt::Key_Left, [this] { view_->scroll(-0.25); });
    key(Qt::Key_Right, [this] { view_->scroll(0.25); });
    key(Qt::Key_Home, [this] { view_->showStart(); });
    // End resumes the roll rather than just moving to the latest time, so after a trigger it also
    // re-arms in « normal ».
    key(Qt::Key_End, [this] { setPaused(false); });
    // On layouts where + is Shift and =, the plain = key zooms as well.
    for (const auto keys : {Qt::Key_Plus, Qt::Key_Equal})
        key(keys, [this] { view_->zoom(0.5); });
    key(Qt::Key_Minus, [this] { view_->zoom(2); });
    key(QKeySequence::Save, [this] { saveAs(); });
    key(Qt::Key_Escape, [this] { close(); });
    key(QKeySequence::Close, [this] { close(); });

    // Every other frame of the display, and only when something new came:
    // a roll needs no more, and the polling keeps the time it leaves.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A missing screen or a rate of 1 or less counts as 60 Hz, which also keeps the division
    // sound. At 60 Hz the interval is 2000 / 60, cut to 33 ms; at 144 Hz it is 13 ms.
    const double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    frames_->setInterval(static_cast<int>(2 * 1000 / rate));
    connect(frames_, &QTimer::timeout, this, &ChronogramWindow::onFrame);
    // Runs from construction on, and also while the window is hidden, so the trigger marks keep up
    // with the histories.
    frames_->start();
}

ChronogramWindow::~ChronogramWindow() = default;

bool ChronogramWindow::paused() const
{
    // No flag is kept here: the view's following state is the single source, so the two cannot
    // disagree.
    return !view_->following();
}

void ChronogramWindow::setPaused(bool paused)
{
    view_->setFollowing(!paused);
}

void ChronogramWindow::showBeside(const QWidget& main)
{
    // Placed only when it comes up from hidden; a window already on screen stays where the user
    // moved it.
    if (!isVisible())
        placeBeside(main);
    show();
    raise();
    activateWindow();
}

QRect placedBeside(const QRect& mainFrame, const QMargins& frame, QSize size, const QRect& area)
{
    constexpr int kGap = 8;
    // The size is cut first so that the framed window fits the area. The clamp below relies on it:
    // its upper bound must not fall under its lower one.
    size = size.boundedTo(area.size().shrunkBy(frame));
    const QSize outer = size.grownBy(frame);
    // QRect::right() is the last pixel inside, hence the + 1 here and below. With a main frame
    // from 1000 to 1399, an area 1920 wide and an outer width of 736, the right side would need
    // 1408 + 736 = 2144, too much; the left side gives 1000 - 8 - 736 = 256, which fits.
    int left = mainFrame.right() + 1 + kGap;
    if (left + outer.width() > area.right() + 1)
        left = mainFrame.left() - kGap - outer.width() >= area.left() ? mainFrame.left() - kGap - outer.width()
                                                                      : area.right() + 1 - outer.width();
    const int top = std::clamp(mainFrame.top(), area.top(), area.bottom() + 1 - outer.height());
    // The max matters where the main window lies partly beyond the area's left edge, which would
    // pull this one out with it.
    return {QPoint(std::max(left, area.left()), top), size};
}

// Its frame is taken to be the main window's; its size, at least what its
// layout needs.
void ChronogramWindow::placeBeside(const QWidget& main)
{
    const QRect mainFrame = main.frameGeometry();
    // Measured on the main window because a window not yet shown has no frame of its own to
    // measure.
    const QMargins frame(main.geometry().left() - mainFrame.left(), main.geometry().top() - mainFrame.top(),
                         mainFrame.right() - main.geometry().right(), mainFrame.bottom() - main.geometry().bottom());
    const QScreen* screen = main.screen();
    const QSize wanted = size().expandedTo(minimumSizeHint());
    const QRect placed = screen ? placedBeside(mainFrame, frame, wanted, screen->availableGeometry())
                                : QRect(mainFrame.topRight() + QPoint(8, 0), wanted);
    // In Qt resize() leaves the frame out while move() places the frame's corner, which matches
    // the mixed rectangle placedBeside returns.
    resize(placed.size());
    move(placed.topLeft());
}

void ChronogramWindow::setCondition(const QString& condition)
{
    marks_.reset();
    // The view is handed a pointer into marks_, so it has to be told each time marks_ is emptied
    // or filled.
    view_->setTriggerMarks(nullptr);
    armed_ = false;
    stoppedAt_.reset();
    // An empty condition removes the trigger and its status; it is not an error.
    if (condition.trimmed().isEmpty()) {
        say({});
        return;
    }
    try {
        // If the constructor throws, marks_ stays empty and the window carries on with no trigger.
        marks_.emplace(condition.trimmed().toStdString(), histories_);
    } catch (const record::TriggerError& error) {
        say(QStringLiteral("Condition refusée : ") + QString::fromStdString(error.what()));
        return;
    }
    // What is there already is marked, and stops nothing.
    marks_->update();
    view_->setTriggerMarks(&*marks_);
    arm();
}

void ChronogramWindow::arm()
{
    // Needs marks_ to be set. Marks found earlier cannot stop the roll, since onFrame takes them
    // in on each tick whether armed or not.
    armed_ = true;
    say(QStringLiteral("Armé : arrêt à la prochaine fois que « %1 » tiendra.")
            .arg(QString::fromStdString(marks_->condition())));
}

// The trigger three quarters across, what came before it on screen.
void ChronogramWindow::stopAt(const record::TriggerMarks::Mark& mark)
{
    // Disarmed at once, so later marks are still drawn but do not move the view away from this
    // one.
    armed_ = false;
    view_->setFollowing(false);
    // With a span of 1000 ms and a mark at 5000 ms, the view starts at 5000 - 750 = 4250 ms and
    // ends at 5250 ms.
    view_->setRange(mark.at - view_->span() * 3 / 4, view_->span());
    stoppedAt_ = mark.at;
    say(QStringLiteral("Déclenchement %1 à %2.")
            .arg(mark.number)
            .arg(QString::fromStdString(record::localTime(
                runStart_
                + std::chrono::duration_cast<record::WallTime::duration>(std::chrono::nanoseconds(mark.at))))));
}

void ChronogramWindow::say(const QString& status)
{
    triggerStatus_->setText(status);
    // The description carries the same text to assistive tools.
    triggerStatus_->setAccessibleDescription(status);
}

void ChronogramWindow::onFrame()
{
    // Done before the visibility test below, so a trigger also stops the roll of a hidden window.
    // Of several marks found in one tick, the first in the list stops it.
    if (marks_) {
        const auto fired = marks_->update();
        if (!fired.empty() && armed_)
            stopAt(fired.front());
    }
    const record::History& history = histories_.first;
    // While a reading runs, time passes even if no line changes, so a following view must move on
    // without a new revision.
    const bool running = !history.readings().empty() && history.readings().back().running;
    const std::uint64_t revision = history.revision() + (histories_.second ? histories_.second->revision() : 0);
    if (!isVisible() || (revision == drawnRevision_ && !(running && view_->following())))
        return;
    // Not reached while hidden, so changes that came meanwhile are drawn at the first tick after
    // the window is shown.
    drawnRevision_ = revision;
    if (view_->following())
        view_->followLatest();
    else
        view_->update();
}

ChronogramWindow::ScrollScale ChronogramWindow::scrollScale() const
{
    const std::int64_t start = view_->start();
    const std::int64_t span = view_->span();
    // The view may start before the first known time; taking the earlier of the two keeps the
    // bar's value from going negative.
    const std::int64_t first = std::min(record::MergedChanges(histories_).firstKnown(), start);
    // How far the view's start can travel. It is at least start - first, hence not below 0.
    const std::int64_t beyond = std::max(histories_.latest(), start + span) - first - span;
    // A hundredth of the span a step, or more where the history is too long
    // for a scroll bar's int.
    const std::int64_t step = std::max({std::int64_t{1}, span / kScrollSteps, beyond / kMostScrollSteps + 1});
    // For a history from 0 to 60 s and a view of 10 s inside it, 50 s lie beyond; a step is 10 s /
    // 100 = 100 ms, giving 500 steps. The step is at least 1, so no division by zero.
    return {first, step, static_cast<int>(beyond / step)};
}

void ChronogramWindow::updateScrollBar()
{
    const ScrollScale scale = scrollScale();
    // Without this, setting the range or value would call scrolledTo, which stops following: the
    // roll would pause itself.
    const QSignalBlocker quiet(scrollBar_);
    scrollBar_->setRange(0, scale.steps);
    // A page is one span: 10 s in steps of 100 ms makes 100. The floor of 1 covers a step larger
    // than the span.
    scrollBar_->setPageStep(static_cast<int>(std::max<std::int64_t>(1, view_->span() / scale.step)));
    scrollBar_->setValue(static_cast<int>((view_->start() - scale.first) / scale.step));
}

void ChronogramWindow::scrolledTo(int value)
{
    // Worked out before the view moves, because the scale depends on the view's start and span.
    const ScrollScale scale = scrollScale();
    // Following stops first, or the next frame could bring the view back to the latest time.
    view_->setFollowing(false);
    view_->setRange(scale.first + value * scale.step, view_->span());
}

void ChronogramWindow::saveTo(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw saveFailure(path, file.errorString());
    // All readings of both histories are looked at, even when a smaller range or a picture is
    // saved.
    std::vector<int> readPorts;
    for (const record::History* history : {&histories_.first, histories_.second})
        if (history)
            for (const auto& reading : history->readings())
                readPorts.push_back(reading.port);
    // The permissions are set before any content is written, so keyboard readings are not in a
    // file others can open, even briefly. Throwing here discards the new file and keeps the old
    // one.
    if (record::readersOf(readPorts) == record::Readers::OwnerOnly
        && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw saveFailure(path,
                          QStringLiteral("il n'a pas pu être réservé à son propriétaire, et les touches du"
                                         " clavier qu'il tiendrait n'y sont pas écrites."));
    if (path.endsWith(kPictureSuffix, Qt::CaseInsensitive)) {
        // grab() draws the view at its present size, so a picture holds what is on screen and not
        // the whole history. If the save fails, commit() is not reached and the old file stays.
        if (!view_->grab().save(&file, "PNG") || !file.commit())
            throw saveFailure(path, QStringLiteral("l'image n'a pas pu être écrite."));
        return;
    }
    // An unknown suffix gives null, and the default format is then written under the name as it
    // stands.
    const record::FormatRow* format = offeredFormatOf(path);
    const SavedRange range = savedRange();
    const std::vector<record::Change> changes = saved(range);
    record::WriterSetup setup{{},
                              changes.empty() ? runStart_ : changes.front().wallTime,
                              {},
                              {},
                              marks_.has_value(),
                              histories_.second != nullptr};
    // Lists each port once, and only those that occur in the saved changes; sorting makes the
    // order independent of which came first.
    for (const record::Change& change : changes)
        for (const record::PortByte& byte : record::PortBytes(change))
            if (std::find(setup.ports.begin(), setup.ports.end(), byte.port) == setup.ports.end())
                setup.ports.push_back(byte.port);
    std::sort(setup.ports.begin(), setup.ports.end());
    SaveFileOutput output(file);
    const auto writer = (format ? *format : record::formatRow(kSavedByDefault)).makeWriter(output, setup);
    writer->begin();
    for (const record::Change& change : changes)
        writer->change(change);
    // The end is given as the length of the range: 1000 ms for a save from 4250 to 5250 ms. With
    // no change at all, end() is not called.
    if (!changes.empty())
        writer->end(std::chrono::nanoseconds(range.to - range.from));
    // Also where an earlier failed write comes out, since the cancelled file refuses to commit. On
    // success the new file replaces the old.
    if (!file.commit())
        throw saveFailure(path, file.errorString());
}

ChronogramWindow::SavedRange ChronogramWindow::savedRange() const
{
    // From where every byte is known: a bench's two histories need not
    // reach back as far.
    SavedRange range{record::MergedChanges(histories_).firstKnown(), histories_.latest()};
    // The view is taken as it is now, even if scrolled or zoomed since the stop, and cut to what
    // is known: a view of 4.25 to 5.25 s with the latest time at 5.1 s saves up to 5.1 s.
    if (stoppedAt_) {
        range.from = std::max(range.from, view_->start());
        range.to = std::min(range.to, view_->start() + view_->span());
    }
    return range;
}

std::vector<record::Change> ChronogramWindow::saved(const SavedRange& range) const
{
    const auto wallTime = [this](std::int64_t at) {
        return runStart_ + std::chrono::duration_cast<record::WallTime::duration>(std::chrono::nanoseconds(at));
    };
    record::MergedChanges merged(histories_);
    // The held value is read right after the seek and before next(), while the position is still
    // the left edge.
    merged.seek(range.from);
    std::vector<record::Change> changes;
    const auto held = merged.held();
    auto change = merged.next();
    // The value held at the left edge, the first record there.
    if (held && (!change || change->sinceStart.count() > range.from)) {
        changes.push_back(*held);
        changes.back().wallTime = wallTime(range.from);
    }
    for (; change && change->sinceStart.count() <= range.to; change = merged.next()) {
        // The time in the history is kept aside before sinceStart is overwritten, because the wall
        // time and the trigger number are looked up by it. With a range from 4.25 s, a change at 5
        // s is saved at 0.75 s but keeps the wall time of 5 s after the run's start.
        const std::int64_t at = change->sinceStart.count();
        change->sinceStart = std::chrono::nanoseconds(at - range.from);
        change->wallTime = wallTime(at);
        change->trigger = marks_ ? marks_->numberAt(at) : 0;
        changes.push_back(*change);
    }
    // The range may begin in the middle of a reading, so whichever change comes first is marked as
    // opening one.
    if (!changes.empty())
        changes.front().firstOfReading = true;
    return changes;
}

QStringList ChronogramWindow::saveFilters()
{
    // A string_view need not end in a null character, so its size is passed along.
    const auto text = [](std::string_view view) {
        return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    };
    // The default must stay in front: saveAs preselects the first filter.
    QStringList filters{text(record::formatRow(kSavedByDefault).filter)};
    for (const record::FormatRow& row : record::formats())
        if (!row.filter.empty() && row.format != kSavedByDefault)
            filters << text(row.filter);
    return filters << kPictureFilter;
}

void ChronogramWindow::saveAs()
{
    const record::FormatRow& byDefault = record::formatRow(kSavedByDefault);
    const QStringList filters = saveFilters();
    QString chosen = filters.front();
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Enregistrer le chronogramme"),
        QStringLiteral("chronogramme")
            + QString::fromUtf8(byDefault.suffix.data(), static_cast<qsizetype>(byDefault.suffix.size())),
        filters.join(QStringLiteral(";;")), &chosen);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // The chosen kind where the name says none.
    const bool named = offeredFormatOf(path) || path.endsWith(kPictureSuffix, Qt::CaseInsensitive);
    // Takes what stands between "(*" and the closing parenthesis: "Images PNG (*.png)" gives
    // ".png". This needs each filter to end in a single pattern of that form.
    const QString suffix = chosen.mid(chosen.indexOf(QStringLiteral("(*")) + 2).chopped(1);
    // With the PNG filter chosen, « essai » is saved as « essai.png », while a name with a suffix
    // on offer is kept whatever the filter.
    handleEvent([this, &path, &suffix, named] { saveTo(named ? path : path + suffix); });
}

} // namespace lecport
