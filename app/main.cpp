#include <QApplication>

#include "Unit1.h"
#include "system_seams.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);

    tessaly::app::QtDialogs dialogs;
    tessaly::app::QtMessages messages;
    tessaly::app::SystemVolumes volumes;
    TForm1 form(dialogs, messages, volumes);
    form.show();

    return application.exec();
}
