// Qt is linked statically into the Windows program: its platform plugins are compiled in and
// registered here. "windows" draws on the desktop; "offscreen" serves the tests and runs without
// one (QT_QPA_PLATFORM=offscreen).
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QOffscreenIntegrationPlugin)
