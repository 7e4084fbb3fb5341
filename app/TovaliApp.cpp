#include "TovaliApp.h"

#include "ftp/CSocketObject.h"
#include "support/Deployment.h"
#include "Dialogs.h"
#include "policy/HelpSchedule.h"
#include "support/RunLog.h"
#include "policy/InstanceGuard.h"
#include "support/Module_web.h"
#include "support/SettingsStore.h"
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
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QProcess>
#include <QTranslator>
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
    "       tovali-wenku --when-due\n"
    "       tovali-wenku --help | --version\n"
    "\n"
    "The Tovali文库 mutual-help download client. /auto_show_up starts the compact pop-up\n"
    "that slides in at the right edge of the screen. --autostart on sets up the help interval\n"
    "(每隔 N 分钟帮助下载一次): where your systemd user manager runs, a timer in\n"
    "~/.config/systemd/user that shows the pop-up when it is due; otherwise an entry in\n"
    "~/.config/autostart that asks the same at login. --autostart off removes it.\n"
    "--when-due shows the pop-up only if you help, the interval is set, it has passed since\n"
    "the pop-up was last shown or dismissed, and the program is not running already.\n"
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

// The user's systemd manager runs (its private socket is in the runtime folder).
bool UserSystemdRuns()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private"))
        && !QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty();
}

bool Systemctl(const QStringList &arguments)
{
    QProcess systemctl;
    systemctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    systemctl.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments);
    return systemctl.waitForFinished(30000) && systemctl.exitStatus() == QProcess::NormalExit
        && systemctl.exitCode() == 0;
}

bool WriteText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

// What a file held before it was written over (nullopt: there was none), and putting it back.
std::optional<QByteArray> Before(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void PutBack(const QString &path, const std::optional<QByteArray> &before)
{
    if (!before) {
        QFile::remove(path);
        return;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(*before);
        file.commit();
    }
}

// The user's configuration folder: XDG_CONFIG_HOME when it is an absolute path (a relative one is
// to be ignored, as the base directory rules say), else ~/.config.
QString ConfigHome()
{
    const QString set = qEnvironmentVariable("XDG_CONFIG_HOME");
    return QDir::isAbsolutePath(set) ? QDir::cleanPath(set) : QDir::homePath() + QStringLiteral("/.config");
}

int autostart(const QString &choice)
{
    const QString config = ConfigHome();
    const QString entry = config + QStringLiteral("/autostart/tovali-wenku.desktop");
    const QString units = config + QStringLiteral("/systemd/user/");
    const QString service = units + HelpSchedule::ServiceName();
    const QString timer = units + HelpSchedule::TimerName();
    if (choice == QLatin1String("off")) {
        if (QFile::exists(timer) && UserSystemdRuns())
            Systemctl({QStringLiteral("disable"), QStringLiteral("--now"), HelpSchedule::TimerName()});
        bool removed = true;
        for (const QString &file : {entry, timer, service}) {
            if (QFile::exists(file) && !QFile::remove(file)) {
                print(stderr, QStringLiteral("tovali-wenku: cannot remove %1\n").arg(file));
                removed = false;
            }
        }
        if (UserSystemdRuns())
            Systemctl({QStringLiteral("daemon-reload")});
        if (removed)
            print(stdout, QStringLiteral("Autostart off: %1 and the help timer removed\n").arg(entry));
        return removed ? 0 : 1;
    }
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!HelpSchedule::Carriable(program)) {
        print(stderr, QStringLiteral("tovali-wenku: the program's path holds a line break or another control character, "
                                     "which no autostart entry or unit can carry; nothing was written. Move the program "
                                     "to a folder with a plain name and try again.\n"));
        return 1;
    }
    if (UserSystemdRuns()) {
        // The timer's first check comes within a minute of the login; a login entry as well would
        // show the pop-up twice. Whatever fails, what was there before stays.
        const std::optional<QByteArray> serviceBefore = Before(service);
        const std::optional<QByteArray> timerBefore = Before(timer);
        const auto undo = [&] {
            PutBack(service, serviceBefore);
            PutBack(timer, timerBefore);
            Systemctl({QStringLiteral("daemon-reload")});
        };
        if (!WriteText(service, HelpSchedule::ServiceUnit(program)) || !WriteText(timer, HelpSchedule::TimerUnit())) {
            undo();
            print(stderr, QStringLiteral("tovali-wenku: cannot write %1; nothing changed\n").arg(units));
            return 1;
        }
        if (!Systemctl({QStringLiteral("daemon-reload")})
            || !Systemctl({QStringLiteral("enable"), QStringLiteral("--now"), HelpSchedule::TimerName()})) {
            undo();
            print(stderr, QStringLiteral("tovali-wenku: systemctl --user could not start %1; nothing changed\n").arg(timer));
            return 1;
        }
        QFile::remove(entry);
        print(stdout,
              QStringLiteral("Autostart on: %1 (every minute, the pop-up when its interval is due)\n").arg(timer));
        return 0;
    }
    if (!WriteText(entry, HelpSchedule::LoginEntry(program))) {
        print(stderr, QStringLiteral("tovali-wenku: cannot write %1\n").arg(entry));
        return 1;
    }
    print(stdout, QStringLiteral("Autostart on: %1 (at login, the pop-up when its interval is due)\n").arg(entry));
    return 0;
}

// The timer's question: is the pop-up due? Nothing is shown or written when it is not.
HelpSchedule::Verdict WhenDue(const QString &programDir, InstanceGuard &instance)
{
    const bool running = !instance.tryAcquire();
    QString isHelp;
    QString minutes;
    try {
        // The file the window would use (the portable one, or the user's), never made here.
        const QString path = Module1::SettingsLocation(programDir);
        if (!QFileInfo::exists(path))
            return HelpSchedule::Verdict::NoSettings;
        Module1::ChooseSettingsFile(programDir, path);
        Module1::SetSettingsLocation(programDir, Deployment::load(programDir).text(DeploymentKey::SettingsDbPassword));
        isHelp = Module1::ReadSetting(QStringLiteral("wenku_is_help"));
        minutes = Module1::ReadSetting(QStringLiteral("wenku_time_split"));
    } catch (const std::exception &) {
        // No settings yet, or none readable: the window's own start says so when the volunteer starts it.
        return HelpSchedule::Verdict::NotHelping;
    }
    return HelpSchedule::Check(isHelp, minutes, HelpSchedule::LastShown(), QDateTime::currentDateTimeUtc(), running);
}

// Somewhere to show a window: an X or Wayland display, or a platform of Qt's that needs none.
bool DisplayAtHand()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal"))
        || platform.startsWith(QLatin1String("vnc"));
}

// The run log of the settings the program uses, opened before the window opens it itself.
void OpenLog(const QString &programDir)
{
    try {
        const QString path = Module1::SettingsLocation(programDir);
        RunLog::Open(RunLog::FolderFor(path, path != Module1::UserSettingsPath()));
    } catch (const std::exception &) {
        // No settings location: nothing to log beside.
    }
}

// The accessibility bus's word that a screen reader runs (org.a11y.Status.ScreenReaderEnabled),
// asked with the session bus's own tool: no D-Bus library in the program for one question.
bool ScreenReaderRunning()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QProcess busctl;
    busctl.start(QStringLiteral("busctl"), {QStringLiteral("--user"), QStringLiteral("get-property"),
                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                            QStringLiteral("org.a11y.Status"), QStringLiteral("ScreenReaderEnabled")});
    if (!busctl.waitForFinished(2000)) {
        busctl.kill();
        busctl.waitForFinished(1000);
        return false;
    }
    return busctl.exitCode() == 0 && busctl.readAllStandardOutput().trimmed() == "b true";
}

// A second start: said on standard error, and, when the volunteer started it (not the schedule),
// the running window is asked to come to the front.
int AnotherInstanceRuns(const InstanceGuard &instance, const QStringList &arguments, int argc, char *argv[])
{
    print(stderr, QStringLiteral("tovali-wenku: already running for %1; this start ends.\n")
                      .arg(QDir::toNativeSeparators(instance.settingsKey())));
    if (arguments == QStringList{QStringLiteral("/auto_show_up")} || instance.serverName().isEmpty())
        return 0;
    QCoreApplication core(argc, argv);
    QLocalSocket running;
    running.connectToServer(instance.serverName());
    if (running.waitForConnected(2000)) {
        running.write("show\n");
        running.waitForBytesWritten(2000);
        running.disconnectFromServer();
    }
    return 0;
}

// The running instance brings its window to the front when a second start asks.
void ListenForSecondStarts(QLocalServer &server, const InstanceGuard &instance, QWidget &window)
{
    if (instance.serverName().isEmpty())
        return;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(instance.serverName());  // ours, left by a crash: the lock is ours now
    if (!server.listen(instance.serverName()))
        return;
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&server, &window] {
        while (QLocalSocket *second = server.nextPendingConnection()) {
            QObject::connect(second, &QLocalSocket::disconnected, second, &QObject::deleteLater);
            QObject::connect(second, &QLocalSocket::readyRead, &window, [second, &window] {
                if (second->readAll().contains("show"))
                    WindowLook::BringToFront(&window);
            });
        }
    });
}

}  // namespace

bool LoadQtTranslations()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void PrepareRendererAccessibility()
{
    const bool always = !qEnvironmentVariableIsEmpty("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
        && qEnvironmentVariable("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != QLatin1String("0");
    if (!always && !ScreenReaderRunning())
        return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--force-renderer-accessibility"))
        return;
    flags += flags.isEmpty() ? "--force-renderer-accessibility" : " --force-renderer-accessibility";
    // The program's own: a browser started from the window does not inherit it.
    Module_web::SetProcessOnlyVariable("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

int run(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A relative base folder is to be ignored (XDG base directory rules): unset, every folder of
    // ours, Qt's and the browsers' falls back to its default instead of the current folder.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        if (!qEnvironmentVariableIsEmpty(name) && !QDir::isAbsolutePath(qEnvironmentVariable(name)))
            qunsetenv(name);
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
    QString mode = arguments == QStringList{QStringLiteral("/auto_show_up")} ? QStringLiteral("pop-up") : QStringLiteral("window");
    if (arguments == QStringList{QStringLiteral("--when-due")}) {
        mode = QStringLiteral("--when-due");
        const HelpSchedule::Verdict verdict = WhenDue(programDir, instance);
        if (verdict == HelpSchedule::Verdict::Due && !DisplayAtHand()) {
            // Asked outside a graphical session: said, and the stamp left for the next check.
            const QString said = QStringLiteral("due, but there is no display to show it on (DISPLAY and WAYLAND_DISPLAY unset)");
            print(stdout, QStringLiteral("tovali-wenku: the pop-up is %1\n").arg(said));
            OpenLog(programDir);
            RunLog::Write(QStringLiteral("start"), QStringLiteral("tovali-wenku " TOVALI_VERSION " --when-due: ") + said);
            RunLog::Write(QStringLiteral("exit"), QStringLiteral("--when-due ended (0)"));
            return 0;
        }
        print(stdout, QStringLiteral("tovali-wenku: the pop-up is %1\n").arg(HelpSchedule::VerdictText(verdict)));
        if (verdict != HelpSchedule::Verdict::Due)
            return 0;
        arguments = QStringList{QStringLiteral("/auto_show_up")};
        mode = QStringLiteral("pop-up (--when-due)");
    }
    if (!instance.tryAcquire())
        return AnotherInstanceRuns(instance, arguments, argc, argv);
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
    LoadQtTranslations();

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
        print(stderr, QStringLiteral("tovali-wenku: already running; this start ends.\n"));
        return 0;
    case frmMain::StartResult::StoreUnreadable:
        return 1;
    case frmMain::StartResult::Shown:
        break;
    }
    RunLog::Write(QStringLiteral("start"), QStringLiteral("mode: %1").arg(mode));
    QObject::connect(&window, &frmMain::programEnd, &app, [](int code) { QCoreApplication::exit(code); });
    QLocalServer secondStarts;
    ListenForSecondStarts(secondStarts, instance, window);
    // The help interval counts from the pop-up's last showing or dismissal.
    if (arguments == QStringList{QStringLiteral("/auto_show_up")}) {
        HelpSchedule::RememberShown();
        QObject::connect(&window, &frmMain::programEnd, &app, [] { HelpSchedule::RememberShown(); });
    }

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
    const int code = app.exec();
    RunLog::Write(QStringLiteral("exit"), QStringLiteral("%1 ended (%2)").arg(mode).arg(code));
    return code;
}

}  // namespace TovaliApp
