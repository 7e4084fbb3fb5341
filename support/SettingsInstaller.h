#pragma once
// Creates the settings database of a new installation: the installer tool, and the
// program's first run when the user has no settings file yet.

#include <QList>
#include <QPair>
#include <QString>

namespace Module1 {

using SettingRows = QList<QPair<QString, QString>>;

// The six rows of a new installation, with the given user number.
SettingRows DefaultSettingsRows(qint64 userNumber);

// Creates `path` (its folder must exist), keyed with `password`, holding the table
// soft_set(field_name TEXT, content TEXT NOT NULL) with `rows`. The file is built under a
// temporary name in the same folder and renamed into place. Throws SettingsError when
// `path` already exists (the file is left untouched) or the file cannot be built.
void CreateSettingsDatabase(const QString &path, const QString &password, const SettingRows &rows);

// The installer's whole job: the folder (made private when new), a random six-digit
// user_number unless one is given, the six rows. Returns the user number.
qint64 InstallSettings(const QString &path, const QString &password, qint64 userNumber = 0);

}  // namespace Module1
