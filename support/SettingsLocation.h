#pragma once
// Where the settings file lives, its first creation and the check that it can be read.

#include <QString>
#include <stdexcept>

namespace Module1 {

// ROOT/data/1.mdb when that file exists (a portable install, or the developer build);
// otherwise the user's own file, UserSettingsPath().
QString SettingsLocation(const QString &programFolder);
// <XDG data home>/tovali-wenku/data/1.mdb: the window's AppDataLocation whichever
// program asks.
QString UserSettingsPath();

enum class SettingsProblem {
    None,
    Missing,
    NoAccess,
    Empty,
    NotEncrypted,
    Truncated,
    KeyDoesNotOpen,
    Damaged,
    UnfinishedWrite,  // a write cut short (crash, power cut) that cannot be rolled back: no write permission
    InUse,            // another program holds the file locked
    ReadError,        // the system could not read it (input/output error)
};
// Opens the file as every store operation does (read-write where the file allows it), so that a
// write cut short by a crash is rolled back; changes nothing else. A file that can be read but not
// written is no problem here: its writes report their errors later.
SettingsProblem CheckSettingsFile(const QString &path, const QString &password);
// The reason, for the volunteer.
QString SettingsProblemText(SettingsProblem problem);

class SettingsUnreadable : public std::runtime_error
{
public:
    SettingsUnreadable(const QString &path, SettingsProblem problem);
    QString path() const { return m_path; }
    SettingsProblem problem() const { return m_problem; }
    // Names the file, says it cannot be read and what to do.
    QString message() const;

private:
    QString m_path;
    SettingsProblem m_problem;
};

// The first run could not make the user's settings file; nothing half-made is left.
class SettingsNotCreated : public std::runtime_error
{
public:
    SettingsNotCreated(const QString &path, const QString &reason);
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    // Names the file it tried to make and why it could not.
    QString message() const;

private:
    QString m_path;
    QString m_reason;
};

struct SettingsStart
{
    QString path;
    bool created = false;
};

// The program's start: the file SettingsLocation() names, created as the installer does when
// there is none (the first run), then checked. Later SetSettingsLocation() calls for the same
// program folder use that file. Throws SettingsUnreadable, or SettingsNotCreated.
SettingsStart PrepareSettings(const QString &programFolder, const QString &password);

}  // namespace Module1
