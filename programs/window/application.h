// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QTranslator>

namespace lecport {

class Application final : public QApplication {
public:
    Application(int& argc, char** argv);

    // A safety net: the handlers that can fail (a reading, a save) report
    // their own errors through handleEvent(); whatever else a handler lets
    // out is reported here, in the same box, and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator toolkitTexts_;
};

} // namespace lecport
