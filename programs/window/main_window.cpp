// SPDX-License-Identifier: MIT
#include "main_window.h"

#include "chronogram.h"
#include "error_report.h"
#include "polling/port_polling.h"
#include "port/port_table.h"
#include "screen_text.h"
#include "ui_main_window.h"
#include "window_font.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>

#include <charconv>

namespace lecport {

namespace {

constexpr QPoint kScreenPosition{234, 143};
constexpr int kInfoLabelPixels = 16;
const QColor kAqua{0x00, 0xFF, 0xFF};

} // namespace

TForm1::TForm1(PortPolling& polling, QWidget* parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::TForm1>())
    , polling_(polling)
{
    ui_->setupUi(this);
    setFont(windowFont());
    move(kScreenPosition);

    QFont infoFont = windowFont(kInfoLabelPixels);
    infoFont.setBold(true);
    ui_->Label8->setFont(infoFont);
    QPalette infoPalette = ui_->Label8->palette();
    infoPalette.setColor(QPalette::WindowText, kAqua);
    ui_->Label8->setPalette(infoPalette);
    ui_->Label8->installEventFilter(this);

    // Labels size themselves to their text, whatever font stands in for the
    // original one.
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4, ui_->Label5, ui_->Label6, ui_->Label7})
        label->adjustSize();

    // The entries are the port table's, in its order. No entry is chosen at
    // start; the edit part shows the selector's name. Typed text is only
    // ever matched against the entries, never completed.
    for (const PortEntry& entry : kPorts)
        ui_->Port->addItem(screenText(DisplayText(entry.name)));
    ui_->Port->setCurrentIndex(kNoSelection);
    ui_->Port->setCompleter(nullptr);
    ui_->Port->setEditText(QStringLiteral("Port"));

    // Beside the "i", in its colours: a pulse train, for the chronogram.
    QPixmap pulses(ui_->Label9->size() * devicePixelRatioF());
    pulses.setDevicePixelRatio(devicePixelRatioF());
    pulses.fill(Qt::transparent);
    QPainter drawing(&pulses);
    drawing.setPen(QPen(kAqua, 2));
    const int low = ui_->Label9->height() - 3;
    const int high = 4;
    drawing.drawPolyline(QPolygon(
        {{0, low}, {3, low}, {3, high}, {7, high}, {7, low}, {10, low}, {10, high}, {ui_->Label9->width(), high}}));
    drawing.end();
    ui_->Label9->setPixmap(pulses);
    ui_->Label9->installEventFilter(this);
    // Beside it, three rows of a table: the benches of the network.
    QPixmap rows(ui_->Label10->size() * devicePixelRatioF());
    rows.setDevicePixelRatio(devicePixelRatioF());
    rows.fill(Qt::transparent);
    QPainter table(&rows);
    for (const int y : {3, 8, 13})
        table.fillRect(QRect(1, y - 1, ui_->Label10->width() - 2, 2), kAqua);
    table.end();
    ui_->Label10->setPixmap(rows);
    ui_->Label10->installEventFilter(this);
    auto* benchesKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
    connect(benchesKeys, &QShortcut::activated, this, &TForm1::benchesRequested);
    auto* chronogramKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    connect(chronogramKeys, &QShortcut::activated, this, &TForm1::Label9Click);

    // Where no window manager gives the window a close box (Qt's linuxfb
    // platform, on a bench PC without a desktop), Ctrl+Q, the Quit keys of
    // Linux desktops, asks it to close as a window manager would. Not
    // Alt+F4: there it switches the console.
    auto* closeKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(closeKeys, &QShortcut::activated, this, &QWidget::close);

    connect(ui_->gobtn, &QToolButton::clicked, this, &TForm1::gobtnClick);
    connect(ui_->stopbtn, &QToolButton::clicked, this, &TForm1::stopbtnClick);
    connect(ui_->Port, &QComboBox::activated, this, &TForm1::PortChange);
    connect(ui_->Port->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
        selectEntryMatching(typed);
        PortChange();
    });
}

TForm1::~TForm1() = default;

void TForm1::gobtnClick()
{
    // The chronogram's history: the reading's port as it starts, which the
    // polling takes from the same selector.
    const int port = selectorIndex();
    if (port >= 0)
        history_.readingStarted(port, sinceRunStart());
    handleEvent([this] { polling_.gobtnClick(*this); });
    if (port >= 0)
        history_.readingEnded(sinceRunStart());
    if (!polling_.reading() && closePending_) {
        closePending_ = false;
        close();
    }
}

void TForm1::stopbtnClick()
{
    handleEvent([this] { polling_.stopbtnClick(); });
}

void TForm1::PortChange()
{
    handleEvent([this] { polling_.PortChange(*this); });
}

void TForm1::Label8Click()
{
    emit infoRequested();
}

// The chronogram, beside the window: made at its first showing, hidden
// when closed, its history kept.
void TForm1::Label9Click()
{
    if (!chronogram_)
        chronogram_ = std::make_unique<ChronogramWindow>(history_, runStartWall_);
    chronogram_->showBeside(*this);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The reading loop watches nothing but its stop flag: closing the window
    // under it would leave it polling a window that is gone.
    if (polling_.reading()) {
        closePending_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == ui_->Label8 || watched == ui_->Label9 || watched == ui_->Label10)
        && event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        auto* label = static_cast<QWidget*>(watched);
        if (release->button() == Qt::LeftButton && label->rect().contains(release->position().toPoint())) {
            if (watched == ui_->Label8)
                Label8Click();
            else if (watched == ui_->Label9)
                Label9Click();
            else
                emit benchesRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::selectEntryMatching(const QString& typed)
{
    const int match = ui_->Port->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (match == ui_->Port->currentIndex())
        return;
    // Selecting nothing empties the edit part: put back what the user typed.
    QLineEdit* edit = ui_->Port->lineEdit();
    const int cursor = edit->cursorPosition();
    ui_->Port->setCurrentIndex(match);
    if (edit->text() != typed) {
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    }
}

int TForm1::selectorIndex() const
{
    return ui_->Port->currentIndex();
}

void TForm1::setSelectorEnabled(bool enabled)
{
    ui_->Port->setEnabled(enabled);
}

void TForm1::setDecimalText(const DisplayText& text)
{
    setField(ui_->Bs10, text);
    // The value the four fields are made of, for the history.
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    history_.valueShown(static_cast<PortValue>(value), sinceRunStart());
}

void TForm1::setCharacterText(const DisplayText& text)
{
    setField(ui_->Ascii, text);
}

void TForm1::setBinaryText(const DisplayText& text)
{
    setField(ui_->BS2, text);
}

void TForm1::setHexText(const DisplayText& text)
{
    setField(ui_->Bs16, text);
}

void TForm1::setAddressText(const DisplayText& text)
{
    setField(ui_->TAdresse, text);
}

void TForm1::showStopPosition()
{
    // The exclusive group releases "lecture"; no click event runs.
    ui_->stopbtn->setChecked(true);
}

void TForm1::processWaitingEvents()
{
    // Where it came late, the polling was blind: the history keeps that.
    history_.pass(sinceRunStart());
    QCoreApplication::processEvents();
}

void TForm1::setField(QLineEdit* field, const DisplayText& text)
{
    const QString shown = screenText(text);
    if (field->text() != shown)
        field->setText(shown);
}

} // namespace lecport
