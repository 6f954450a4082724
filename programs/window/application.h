// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QTranslator>

namespace lecport {

class Application final : public QApplication {
public:
    Application(int& argc, char** argv);

    // Only a safety net: every handler of the program already reports its
    // own errors (handleEvent), before they can reach the toolkit.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator toolkitTexts_;
};

} // namespace lecport
