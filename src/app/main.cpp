#include "app/application.h"
#include "app/debugmarker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>

#include <memory>

namespace {

class ShellWindow : public QMainWindow
{
protected:
    void closeEvent(QCloseEvent *event) override
    {
        app::removeDebugFile();
        event->accept();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::setIdentity();
    initDebugMode();

    auto window = std::make_unique<ShellWindow>();
    window->setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ')
                           + QCoreApplication::applicationVersion());
    window->resize(900, 600);
    window->show();

    const int result = application.exec();
    cleanupDebugMode();

    window.reset();
    return result;
}
