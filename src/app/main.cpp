/*
 * Starts the application: sets its identity, resources, debug flags and saved language before the
 * main window exists, then runs the event loop.
 */
#include "core/app/application.h"
#include "core/app/debugmarker.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/resources.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::setIdentity();
    initResources();
    initDebugMode();
    LanguageManager::instance()->loadSavedLanguage();

    auto window = std::make_unique<MainWindow>();
    window->show();

    const int result = application.exec();
    // Debug mode is torn down while the window still exists, before it is destroyed.
    cleanupDebugMode();
    window.reset();
    return result;
}
