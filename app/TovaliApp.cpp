#include "TovaliApp.h"

#include "ftp/CSocketObject.h"
#include "support/Deployment.h"
#include "Dialogs.h"
#include "policy/InstanceGuard.h"
#include "Screenshot.h"
#include "ServiceBrowser.h"
#include "support/SettingsConnection.h"
#include "support/SettingsLocation.h"
#include "WindowLook.h"
#include "frmMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <future>
#include <utility>

namespace TovaliApp {

namespace {

const char *const kHelp =
    "usage: tovali-wenku [/auto_show_up]\n"
    "       tovali-wenku --autostart on|off\n"
    "       tovali-wenku --help | --version\n"
    "\n"
    "The Tovali文库 mutual-help download client. /auto_show_up starts the compact pop-up\n"
    "that slides in at the right edge of the screen. --autostart on adds an entry to\n"
    "~/.config/autostart that starts the pop-up when you log in; --autostart off removes it.\n"
    "\n"
    "Settings: ROOT/data/1.mdb when that file exists (ROOT is the folder above the program's\n"
    "folder), otherwise ~/.local/share/tovali-wenku/data/1.mdb, made at the first start.\n"
    "Deployment: tovali.conf beside the program, then the file named by TOVALI_DEPLOYMENT.\n";

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The running program, as a desktop entry's Exec field wants it.
QString execField()
{
    QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.contains(QRegularExpression(QStringLiteral("[\\s\"'\\\\`$]")))) {
        program.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        for (const char c : {'"', '`', '$'})
            program.replace(QLatin1Char(c), QStringLiteral("\\") + QLatin1Char(c));
        // Quoted as the Exec field wants, then escaped once more as every string value is.
        program = QLatin1Char('"') + program + QLatin1Char('"');
        program.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    }
    return program;
}

int autostart(const QString &choice)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart");
    const QString entry = folder + QStringLiteral("/tovali-wenku.desktop");
    if (choice == QLatin1String("off")) {
        if (QFile::exists(entry) && !QFile::remove(entry)) {
            print(stderr, QStringLiteral("tovali-wenku: cannot remove %1\n").arg(entry));
            return 1;
        }
        print(stdout, QStringLiteral("Autostart off: %1 removed\n").arg(entry));
        return 0;
    }
    QSaveFile file(entry);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly)) {
        print(stderr, QStringLiteral("tovali-wenku: cannot write %1\n").arg(entry));
        return 1;
    }
    file.write(QStringLiteral("[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tovali文库\n"
                              "Comment=Pop-up of the Tovali文库 mutual-help download client\n"
                              "Exec=%1 /auto_show_up\n"
                              "Icon=tovali-wenku\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                   .arg(execField())
                   .toUtf8());
    if (!file.commit()) {
        print(stderr, QStringLiteral("tovali-wenku: cannot write %1\n").arg(entry));
        return 1;
    }
    print(stdout, QStringLiteral("Autostart on: %1\n").arg(entry));
    return 0;
}

}  // namespace

int run(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    CSocketObject::KeepTlsBuffersOnTheHeap();
    // The command line as typed: QApplication takes out the options it knows,
    // and "/auto_show_up" must be the whole of it.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments == QStringList{QStringLiteral("--help")}) {
        print(stdout, QString::fromUtf8(kHelp));
        return 0;
    }
    if (arguments == QStringList{QStringLiteral("--version")}) {
        print(stdout, QStringLiteral("tovali-wenku " TOVALI_VERSION "\n"));
        return 0;
    }
    if (arguments.value(0) == QLatin1String("--autostart")) {
        if (arguments.size() == 2 && (arguments.at(1) == QLatin1String("on") || arguments.at(1) == QLatin1String("off")))
            return autostart(arguments.at(1));
        print(stderr, QString::fromUtf8(kHelp));
        return 2;
    }

    // The store's one key derivation (tens of milliseconds of PBKDF2) runs beside the application's
    // start on the second core: pure computation on the file's salt, handed back through the
    // future before the first store read. Whatever goes wrong there, the read derives it again.
    // A second instance on the same settings ends first, having read and made nothing; this one
    // holds its lock until the program ends.
    const QString programDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    InstanceGuard instance(programDir);
    if (!instance.tryAcquire())
        return 0;
    std::future<Module1::Detail::DerivedKey> derivation = std::async(std::launch::async, [programDir] {
        try {
            return Module1::Detail::DeriveFileKey(Module1::SettingsLocation(programDir),
                                                  Deployment::load(programDir).text(DeploymentKey::SettingsDbPassword));
        } catch (const std::exception &) {
            return Module1::Detail::DerivedKey();
        }
    });

    ServiceBrowser::PrepareProcess();
    // The platform goes to Qt as an option, not through the environment, which the browsers
    // the program starts inherit.
    QByteArray platform = WindowLook::PreferredPlatform();
    QByteArray platformOption("-platform");
    QList<char *> qtArguments(argv, argv + argc);
    if (!platform.isEmpty()) {
        qtArguments.insert(1, platform.data());
        qtArguments.insert(1, platformOption.data());
    }
    int qtArgumentCount = int(qtArguments.size());
    qtArguments.append(nullptr);
    QApplication app(qtArgumentCount, qtArguments.data());
    QApplication::setApplicationName(QStringLiteral("tovali-wenku"));
    QApplication::setApplicationVersion(QStringLiteral(TOVALI_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tovali-wenku"));
    QIcon icon;
    for (const int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/tovali-wenku-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    QApplication::setQuitOnLastWindowClosed(false);

    const QString screenshot = qEnvironmentVariable("TOVALI_SCREENSHOT");
    if (!screenshot.isEmpty() || qEnvironmentVariableIsSet("TOVALI_UNATTENDED"))
        MessageBoxes::setNextAnswer(QMessageBox::Ok);  // nobody is there to answer a box at start

    qCDebug(lcStartup, "%6lld ms after main(): application made (platform %s)", static_cast<long long>(sinceStart.elapsed()),
            qPrintable(QGuiApplication::platformName()));
    // The window's controls take the time the key's derivation takes anyway.
    frmMain window(programDir, arguments);
    window.prepareControls();
    qCDebug(lcStartup, "%6lld ms after main(): window and controls made", static_cast<long long>(sinceStart.elapsed()));
    // The settings file: found, made at the first run, or reported; the window then reads it.
    Module1::Detail::RememberDerivedKey(derivation.get());
    qCDebug(lcStartup, "%6lld ms after main(): settings key at hand", static_cast<long long>(sinceStart.elapsed()));
    try {
        const Module1::SettingsStart settings = Module1::PrepareSettings(
            programDir, Deployment::load(programDir).text(DeploymentKey::SettingsDbPassword));
        if (settings.created)
            print(stderr, QStringLiteral("Created the settings file %1\n").arg(QDir::toNativeSeparators(settings.path)));
    } catch (const Module1::SettingsUnreadable &unreadable) {
        print(stderr, unreadable.message() + QLatin1Char('\n'));
        MessageBoxes::show(nullptr, QMessageBox::Critical, QStringLiteral("Tovali文库"), unreadable.message());
        return 1;
    } catch (const Module1::SettingsNotCreated &notCreated) {
        print(stderr, notCreated.message() + QLatin1Char('\n'));
        MessageBoxes::show(nullptr, QMessageBox::Critical, QStringLiteral("Tovali文库"), notCreated.message());
        return 1;
    } catch (const std::exception &) {
        // A deployment or folder error: the window's start-up reports it.
    }

    qCDebug(lcStartup, "%6lld ms after main(): settings found", static_cast<long long>(sinceStart.elapsed()));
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
