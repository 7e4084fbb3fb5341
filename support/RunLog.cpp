#include "RunLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>

namespace RunLog {

namespace {
const QString kFileName = QStringLiteral("tovali-wenku.log");

struct State
{
    QString folder;
    std::unique_ptr<QFile> file;
};

State &state()
{
    static State s;
    return s;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool openFile(State &s)
{
    auto file = std::make_unique<QFile>(QDir(s.folder).filePath(kFileName));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file->setPermissions(kOwnerOnly);
    s.file = std::move(file);
    return true;
}

void rotateIfFull(State &s)
{
    if (!s.file || s.file->size() < MaxBytes)
        return;
    const QString path = s.file->fileName();
    s.file.reset();
    const QString old = path + QStringLiteral(".1");
    QFile::remove(old);
    QFile::rename(path, old);
    openFile(s);
}
}  // namespace

QString FolderFor(const QString &settingsPath, bool portable)
{
    if (portable)
        return QFileInfo(settingsPath).absolutePath();
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("tovali-wenku"));
}

void Open(const QString &folder)
{
    State &s = state();
    s.file.reset();
    s.folder = folder;
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    openFile(s);
}

void Close()
{
    state().file.reset();
}

QString FilePath()
{
    const State &s = state();
    return s.file ? s.file->fileName() : QString();
}

QString Folder()
{
    return state().folder;
}

void Write(const QString &area, const QString &text)
{
    State &s = state();
    if (!s.file)
        return;
    QString line = MaskSecrets(text);
    line.replace(QLatin1String("\r\n"), QLatin1String(" | "));
    line.replace(QLatin1Char('\n'), QLatin1String(" | "));
    line.replace(QLatin1Char('\r'), QLatin1String(" | "));
    const QString entry = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + area
                          + QLatin1Char(' ') + line + QLatin1Char('\n');
    s.file->write(entry.toUtf8());
    s.file->flush();
    rotateIfFull(s);
}

QString MaskSecrets(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.left(4).compare(QLatin1String("PASS"), Qt::CaseInsensitive) == 0
        && (trimmed.size() == 4 || trimmed.at(4).isSpace()))
        return QStringLiteral("PASS ****");
    return line;
}

}  // namespace RunLog
