#include "app/application.h"
#include "app/debugmarker.h"
#include "ui/languagemanager.h"
#include "ui/mainwindow.h"
#include "ui/resources.h"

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
    cleanupDebugMode();
    window.reset();
    return result;
}
