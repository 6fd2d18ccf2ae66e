#include <QApplication>
#include <QIcon>

#include "app/main_window.h"
#include "app/system_seams.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The installed desktop entry and icon: the desktop shows them for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Tessaly"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.example.Tessaly")));
#ifdef Q_OS_WIN
    // The classic Windows look (Qt's "Windows" style), whatever the system's theme; the icon
    // there is the program's own (its resource IDI_ICON1).
    QApplication::setStyle(QStringLiteral("Windows"));
#endif

    tessaly::app::QtDialogs dialogs;
    tessaly::app::QtMessages messages;
    tessaly::app::SystemVolumes volumes;
    MainWindow form(dialogs, messages, volumes);
    form.show();

    return application.exec();
}
