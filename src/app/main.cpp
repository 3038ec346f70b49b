#include <QApplication>

#include "app/main_window.h"
#include "measure/test_files.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zarvel"));
    QApplication::setDesktopFileName(QStringLiteral("zarvel"));

    zarvel::MainWindow window(zarvel::TestFileDirectory());
    window.show();
    return app.exec();
}
