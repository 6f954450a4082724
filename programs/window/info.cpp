// SPDX-License-Identifier: MIT
#include "info.h"

#include "ui_info.h"
#include "window_font.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>

namespace lecport {

namespace {

constexpr QPoint kScreenPosition{263, 240};
const QColor kTeal{0x00, 0x80, 0x80};

} // namespace

TForm3::TForm3(QWidget* parent)
    : QDialog(parent)
    , ui_(std::make_unique<Ui::TForm3>())
{
    ui_->setupUi(this);
    setFont(windowFont());
    setBackgroundRole(QPalette::Base);
    move(kScreenPosition);

    QPalette memoPalette = ui_->Memo1->palette();
    memoPalette.setColor(QPalette::Base, kTeal);
    ui_->Memo1->setPalette(memoPalette);
    QTextCursor everything(ui_->Memo1->document());
    everything.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    everything.mergeBlockFormat(centred);

    ui_->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

TForm3::~TForm3() = default;

void TForm3::resizeEvent(QResizeEvent* event)
{
    // The memo fills the client area; the button, created after it, stays
    // where it is, over the memo's lower right part.
    ui_->Memo1->setGeometry(rect());
    QDialog::resizeEvent(event);
}

} // namespace lecport
