#include "TovaliApp.h"

#include "Dialogs.h"
#include "Screenshot.h"
#include "ServiceBrowser.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <cstdio>
#include <utility>
#include <QTimer>

Q_LOGGING_CATEGORY(lcStartupRun, "tovali.startup", QtWarningMsg)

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

    ServiceBrowser::PrepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovali-wenku"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QString screenshot = qEnvironmentVariable("TOVALI_SCREENSHOT");
    if (!screenshot.isEmpty() || qEnvironmentVariableIsSet("TOVALI_UNATTENDED"))
        MessageBoxes::setNextAnswer(QMessageBox::Ok);  // nobody is there to answer a box at start

    qCDebug(lcStartupRun, "%6lld ms after main(): application made", static_cast<long long>(sinceStart.elapsed()));
    frmMain window(QCoreApplication::applicationDirPath(), arguments);
    qCDebug(lcStartupRun, "%6lld ms after main(): window made", static_cast<long long>(sinceStart.elapsed()));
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
    // For the start-up bench: tell when the first request is on display, and end then
    // (or stay, to have the settled processes measured).
    const bool quitOnFirstRequest = qEnvironmentVariableIsSet("TOVALI_QUIT_ON_FIRST_REQUEST");
    if (quitOnFirstRequest || qEnvironmentVariableIsSet("TOVALI_TELL_FIRST_REQUEST")) {
        QObject::connect(&window, &frmMain::requestShown, &app, [&sinceStart, quitOnFirstRequest] {
            static bool told = false;
            if (!std::exchange(told, true))
                std::fprintf(stderr, "first request shown after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            if (quitOnFirstRequest)
                QCoreApplication::exit(0);
        });
    }
    return app.exec();
}

}  // namespace TovaliApp
