#pragma once
// The help interval (每隔 N 分钟帮助下载一次) as a per-user schedule of the desktop's own: a
// systemd user timer asks the program every minute whether the pop-up is due, the program shows it
// when it is, and nothing of ours stays running in between. Without a user systemd only the login
// entry (XDG autostart) starts the pop-up.
// Due means: helping (wenku_is_help not 0), an interval of 1 to 1440 minutes, no instance running,
// and that many minutes since the pop-up was last shown or dismissed (never: due).

#include <QDateTime>
#include <QString>
#include <optional>

namespace HelpSchedule {

enum class Verdict {
    Due,
    NotYet,
    NotHelping,   // wenku_is_help is 0 (unchecked, or 永远不帮忙)
    NoInterval,   // the minutes box is empty or holds no number of minutes of a day
    Running,      // an instance runs already
    NoSettings,   // no settings file yet: the window has never been started
};

Verdict Check(const QString &isHelp, const QString &minutes, const std::optional<QDateTime> &lastShown,
              const QDateTime &now, bool running);
// For the command line and logs.
QString VerdictText(Verdict verdict);

// When the pop-up was last shown or dismissed, kept in the user's state folder.
std::optional<QDateTime> LastShown();
void RememberShown(const QDateTime &when = QDateTime::currentDateTimeUtc());

// The user units: names, and their text for a program at `program` (an absolute path).
QString ServiceName();
QString TimerName();
QString ServiceUnit(const QString &program);
QString TimerUnit();
// Any text as one quoted argument of a unit's ExecStart.
QString ExecWord(const QString &program);

// Whether a unit's line and a desktop entry's line can carry the path: no control character (a
// line break would end the line).
bool Carriable(const QString &program);
// The login entry (XDG autostart) for desktops without a user systemd: at login it asks the
// timer's question (--when-due), so the settings and the interval hold there too.
QString LoginEntry(const QString &program);
// Any text as one argument of a desktop entry's Exec key: quoted when it holds a reserved
// character, % doubled, then escaped as every string value is.
QString ExecArgument(const QString &text);

}  // namespace HelpSchedule
