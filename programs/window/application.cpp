// SPDX-License-Identifier: MIT
#include "application.h"

#include "error_report.h"

#include <QLibraryInfo>
#include <QLocale>

namespace lecport {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Titles the error box: the name users start the program by, not the
    // window program's file name.
    setApplicationName(QStringLiteral("lecport"));
    // Ties the window to its desktop entry and icon.
    setDesktopFileName(QStringLiteral(LECPORT_APP_ID));
    // The program speaks French whatever the locale, and so should the
    // toolkit's own texts (an error box's buttons, a field's context menu).
    if (toolkitTexts_.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&toolkitTexts_);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        reportError(error);
        return false;
    }
}

} // namespace lecport
