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

enum class SettingsProblem { None, Missing, Empty, NotEncrypted, Truncated, KeyDoesNotOpen, Damaged };
// Reads the file only; never changes it.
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

struct SettingsStart
{
    QString path;
    bool created = false;
};

// The program's start: the file SettingsLocation() names, created as the installer does when
// there is none (the first run), then checked. Later SetSettingsLocation() calls for the same
// program folder use that file. Throws SettingsUnreadable, or SettingsError when it cannot be made.
SettingsStart PrepareSettings(const QString &programFolder, const QString &password);

}  // namespace Module1
