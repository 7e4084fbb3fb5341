#include "HelpSchedule.h"

#include "support/PrivateFiles.h"
#include "support/RunLog.h"
#include "support/SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace HelpSchedule {

namespace {

// In the user's state folder when it is theirs alone, else in the fallback the log uses; none
// when there is neither.
QString StampPath()
{
    QString folder = PrivateFiles::OwnFolder(RunLog::FolderFor(Module1::UserSettingsPath(), false));
    if (folder.isEmpty())
        folder = PrivateFiles::FallbackFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/last-pop-up");
}

}  // namespace

Verdict Check(const QString &isHelp, const QString &minutes, const std::optional<QDateTime> &lastShown,
              const QDateTime &now, bool running)
{
    bool ok = false;
    const double helping = isHelp.trimmed().toDouble(&ok);
    if (!ok || helping == 0)
        return Verdict::NotHelping;
    const int interval = minutes.trimmed().toInt(&ok);
    if (!ok || interval < 1 || interval > 1440)
        return Verdict::NoInterval;
    if (running)
        return Verdict::Running;
    // A stamp ahead of now (a clock put back, a stamp planted) counts as none.
    if (lastShown && *lastShown <= now && lastShown->secsTo(now) < qint64(interval) * 60)
        return Verdict::NotYet;
    return Verdict::Due;
}

QString VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Due:
        return QStringLiteral("due");
    case Verdict::NotYet:
        return QStringLiteral("not due yet");
    case Verdict::NotHelping:
        return QStringLiteral("not helping (参与互助下载 is off)");
    case Verdict::NoInterval:
        return QStringLiteral("no help interval set");
    case Verdict::Running:
        return QStringLiteral("already running");
    case Verdict::NoSettings:
        return QStringLiteral("not shown: no settings yet (start tovali-wenku once and choose 参与互助下载)");
    }
    return QString();
}

std::optional<QDateTime> LastShown()
{
    const QString path = StampPath();
    const int fd = path.isEmpty() ? -1 : PrivateFiles::OpenOwnFile(path, O_RDONLY);
    QFile stamp;
    if (fd < 0 || !stamp.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(stamp.read(64).trimmed()), Qt::ISODate);
    if (!when.isValid())
        return std::nullopt;
    return when;
}

void RememberShown(const QDateTime &when)
{
    const QString path = StampPath();
    if (path.isEmpty())
        return;
    // A folder of ours alone: no one else can have put a link there.
    QSaveFile stamp(path);
    if (!stamp.open(QIODevice::WriteOnly))
        return;
    stamp.write(when.toUTC().toString(Qt::ISODate).toLatin1() + '\n');
    stamp.commit();
}

QString ServiceName()
{
    return QStringLiteral("tovali-wenku-help.service");
}

QString TimerName()
{
    return QStringLiteral("tovali-wenku-help.timer");
}

QString ExecWord(const QString &program)
{
    // Inside double quotes: backslash escapes, $$ is a dollar, %% a percent.
    QString word = program;
    word.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    word.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    word.replace(QLatin1Char('$'), QStringLiteral("$$"));
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

QString ServiceUnit(const QString &program)
{
    // systemd takes only a plain path as the command; any other is handed to the shell as its
    // $0, an argument that is never parsed.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    const QString command = plain.match(program).hasMatch()
        ? program + QStringLiteral(" --when-due")
        : QStringLiteral("/bin/sh -c \"exec \\\"$$0\\\" --when-due\" ") + ExecWord(program);
    // Only where a display is: outside a graphical session the check is skipped, not failed.
    return QStringLiteral("[Unit]\n"
                          "Description=Tovali文库 mutual-help pop-up, when its interval is due\n"
                          "ConditionEnvironment=|DISPLAY\n"
                          "ConditionEnvironment=|WAYLAND_DISPLAY\n"
                          "\n"
                          "[Service]\n"
                          "Type=simple\n"
                          "ExecStart=%1\n")
        .arg(command);
}

bool Carriable(const QString &program)
{
    for (const QChar c : program)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            return false;
    return !program.isEmpty();
}

QString ExecArgument(const QString &text)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = text.isEmpty();
    for (const QChar c : text)
        quote = quote || reserved.contains(c);
    QString word = text;
    if (quote) {
        QString inside;
        for (const QChar c : text) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                inside += QLatin1Char('\\');
            inside += c;
        }
        word = QLatin1Char('"') + inside + QLatin1Char('"');
    }
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The string value's own escaping comes on top of the quoting.
    word.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return word;
}

QString LoginEntry(const QString &program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tovali文库\n"
                          "Comment=Pop-up of the Tovali文库 mutual-help download client, when its interval is due\n"
                          "Exec=%1 --when-due\n"
                          "Icon=tovali-wenku\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(ExecArgument(program));
}

QString TimerUnit()
{
    // Asked every minute; a pop-up still on screen keeps the service active, and the timer then
    // starts nothing.
    return QStringLiteral("[Unit]\n"
                          "Description=Tovali文库 mutual-help pop-up: asks every minute whether it is due\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=minutely\n"
                          "AccuracySec=10s\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n");
}

}  // namespace HelpSchedule
