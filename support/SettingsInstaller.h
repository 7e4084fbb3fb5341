#pragma once
// Creates the settings database of a new installation. Only the installer tool
// calls this; the program itself never creates the file.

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

}  // namespace Module1
