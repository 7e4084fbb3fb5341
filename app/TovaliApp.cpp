#include "TovaliApp.h"

#include "Dialogs.h"
#include "Screenshot.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <QTimer>

namespace TovaliApp {

int run(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The command line as typed: QApplication takes out the options it knows,
    // and "/auto_show_up" must be the whole of it.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovali-wenku"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QString screenshot = qEnvironmentVariable("TOVALI_SCREENSHOT");
    if (!screenshot.isEmpty() || qEnvironmentVariableIsSet("TOVALI_UNATTENDED"))
        MessageBoxes::setNextAnswer(QMessageBox::Ok);  // nobody is there to answer a box at start

    frmMain window(QCoreApplication::applicationDirPath(), arguments);
    switch (window.Form_Load()) {
    case frmMain::StartResult::OtherInstance:
        return 0;
    case frmMain::StartResult::StoreUnreadable:
        return 1;
    case frmMain::StartResult::Shown:
        break;
    }
    QObject::connect(&window, &frmMain::programEnd, &app, [](int code) { QCoreApplication::exit(code); });

    if (!screenshot.isEmpty()) {
        auto *shot = new ScreenshotOnFirstRequest(&window, screenshot);
        QObject::connect(shot, &ScreenshotOnFirstRequest::done, &app,
                         [](bool saved) { QCoreApplication::exit(saved ? 0 : 2); });
    }
    // For the start-up bench: end as soon as the first request is on display.
    if (qEnvironmentVariableIsSet("TOVALI_QUIT_ON_FIRST_REQUEST")) {
        QObject::connect(&window, &frmMain::requestShown, &app, [&sinceStart] {
            std::fprintf(stderr, "first request shown after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}

}  // namespace TovaliApp
