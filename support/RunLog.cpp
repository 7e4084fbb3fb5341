/*
 * Keeps one append-only log file in a private folder, with all bookkeeping in a single static
 * State. Open picks the folder, or a fallback, and opens the file. Write splits text into lines,
 * masks each one, folds repeats of the previous line into a count and joins the rest with " | ".
 * It also caps each run of same-area entries at MaxRunBytes. Every entry is flushed and may
 * trigger rotation to ".1". Close writes any pending repeat count and resets line and run
 * tracking; masked values survive Close.
 */
#include "RunLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <memory>

#include "PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunLog {

namespace {
const QString kFileName = QStringLiteral("tovali-wenku.log");

struct State
{
    QString folder;
    QString path;  // the file's (a file opened by its handle has no name)
    std::unique_ptr<QFile> file;
    // Values from MaskValue, each at least 4 characters, replaced by "****" in every line before
    // it is written.
    QStringList masked;
    // The line last written, and how often it came since.
    QString lastArea;
    QString lastLine;
    // Occurrences beyond the first: 0 means the last line was written once and no count is
    // pending.
    qint64 repeats = 0;
    // The current run of one area's entries: its bytes, and whether it was cut.
    QString runArea;
    qint64 runBytes = 0;
    bool runCut = false;
};

State &state()
{
    static State s;
    return s;
}

bool openFile(State &s)
{
    // O_APPEND sends each write to the end; OpenOwnFile refuses links and files the user does not
    // own.
    const int fd = PrivateFiles::OpenOwnFile(QDir(s.folder).filePath(kFileName), O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    auto file = std::make_unique<QFile>(QDir(s.folder).filePath(kFileName));
    // The QFile takes over the descriptor (AutoCloseHandle); if it cannot, the descriptor is
    // closed here instead.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    s.file = std::move(file);
    s.path = QDir(s.folder).filePath(kFileName);
    return true;
}

void rotateIfFull(State &s)
{
    // Checked after each entry, so the file passes MaxBytes by at most one entry before it is
    // rotated.
    if (!s.file || s.file->size() < MaxBytes)
        return;
    const QString path = s.path;
    s.file.reset();
    const QString old = path + QStringLiteral(".1");
    // Only one older file is kept: the previous ".1" is dropped before the current file takes its
    // name.
    QFile::remove(old);
    QFile::rename(path, old);
    // If reopening fails, s.file stays empty and later writes do nothing.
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
    // OwnFolder returns empty when the folder cannot be made private, which moves on to the
    // fallback folder.
    s.folder = PrivateFiles::OwnFolder(folder);
    if (!s.folder.isEmpty() && openFile(s))
        return;
    s.folder = PrivateFiles::FallbackFolder();
    if (s.folder.isEmpty() || !openFile(s))
        return;
    Write(QStringLiteral("log"), QStringLiteral("%1 is not the user's own, is open to others, or holds a link for the log: the log is kept here")
                                     .arg(folder));
}

void WriteRepeats(State &s);

void Close()
{
    State &s = state();
    WriteRepeats(s);
    s.file.reset();
    s.lastArea.clear();
    s.lastLine.clear();
    s.runArea.clear();
    s.runBytes = 0;
    s.runCut = false;
}

QString FilePath()
{
    const State &s = state();
    return s.file ? s.path : QString();
}

QString Folder()
{
    return state().folder;
}

namespace {

bool IsBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString Masked(const State &s, QString line)
{
    line = MaskSecrets(line);
    for (const QString &value : s.masked)
        line.replace(value, QLatin1String("****"));
    // Masks the values of keys such as "dkey" or "skey": "a?dkey=abc&x=1" becomes
    // "a?dkey=****&x=1".
    static const QRegularExpression identityKey(QStringLiteral("\\b([dmyrsn]key)=[^&\\s]*"),
                                                QRegularExpression::CaseInsensitiveOption);
    line.replace(identityKey, QStringLiteral("\\1=****"));
    const QString home = QDir::homePath();
    // A home of "/" (size 1) would match every absolute path, so it is skipped.
    if (home.size() > 1) {
        static const QRegularExpression pathEnd(QStringLiteral("^(?:$|[/\\s:;,)'\"])"));
        // Only whole path components are replaced: with home "/home/ann", "/home/ann/x" becomes
        // "~/x" but "/home/anna" is kept, since the next character must end the path.
        for (qsizetype at = line.indexOf(home); at >= 0; at = line.indexOf(home, at + 1))
            if (pathEnd.match(QStringView(line).mid(at + home.size())).hasMatch())
                line.replace(at, home.size(), QStringLiteral("~"));
    }
    // Escaping comes last, so the masking steps above see the raw text.
    return Printable(line);
}

void WriteEntry(State &s, const QString &area, const QString &text)
{
    const QString entry = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + area
                          + QLatin1Char(' ') + text + QLatin1Char('\n');
    s.file->write(entry.toUtf8());
    // Flushed on every entry, so the file holds everything up to the last written line.
    s.file->flush();
    rotateIfFull(s);
}

}  // namespace

// The count of a repeated line, once the repeating is over.
void WriteRepeats(State &s)
{
    if (s.repeats > 0 && s.file)
        WriteEntry(s, s.lastArea, s.lastLine + QStringLiteral(" ×") + QLocale(QLocale::English).toString(s.repeats + 1));
    s.repeats = 0;
}

void Write(const QString &area, const QString &text)
{
    State &s = state();
    if (!s.file)
        return;
    // A new area starts a new run with a fresh byte budget; returning to an earlier area restarts
    // it too.
    if (area != s.runArea) {
        s.runArea = area;
        s.runBytes = 0;
        s.runCut = false;
    }
    // Once a run is cut, every further entry of it is dropped until the area changes.
    if (s.runCut)
        return;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineBreak);
    // Trailing breaks would leave empty trailing pieces: "a\n" keeps just "a", while an empty text
    // stays as one empty line.
    while (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    QStringList kept;
    for (const QString &raw : lines) {
        const QString line = Masked(s, raw);
        // Compared after masking, so lines that differ only in masked parts count as repeats.
        if (area == s.lastArea && line == s.lastLine) {
            ++s.repeats;
            continue;
        }
        // A count pending before this text's first kept line belongs to an earlier entry and is
        // written as its own entry; one that arises inside this text joins this entry.
        if (s.repeats > 0) {
            if (kept.isEmpty())
                WriteRepeats(s);
            else {
                kept << s.lastLine + QStringLiteral(" ×") + QLocale(QLocale::English).toString(s.repeats + 1);
                s.repeats = 0;
            }
        }
        kept << line;
        s.lastArea = area;
        s.lastLine = line;
    }
    if (kept.isEmpty())
        return;
    const QString joined = kept.join(QLatin1String(" | "));
    // Counts UTF-16 characters of the joined text, not its UTF-8 bytes.
    s.runBytes += joined.size();
    // The cut notice itself is written, so the run ends with a visible marker.
    if (s.runBytes > MaxRunBytes) {
        s.runCut = true;
        WriteEntry(s, area, QStringLiteral("(transcript cut: more than %1 KiB in a row, the rest of it not kept)").arg(MaxRunBytes / 1024));
        return;
    }
    WriteEntry(s, area, joined);
}

void MaskValue(const QString &value)
{
    State &s = state();
    // Values under 4 characters are ignored, and each value is stored once.
    if (value.size() >= 4 && !s.masked.contains(value))
        s.masked << value;
}

QString Printable(const QString &line)
{
    QString out;
    out.reserve(line.size());
    for (const QChar ch : line) {
        const char16_t c = ch.unicode();
        // Tab is kept; ESC (0x1B) becomes "\x1B", with upper-case digits and a lower-case x.
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("\\X"), QLatin1String("\\x"));
        else if ((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || IsBidiControl(c))
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("\\U"), QLatin1String("\\u"));
        else
            out += ch;
    }
    return out;
}

QString MaskSecrets(const QString &line)
{
    const QString trimmed = line.trimmed();
    // Checked on the trimmed line, so "  pass secret" matches; "PASSWORD x" does not, because a
    // space or the end must follow the four letters.
    if (trimmed.left(4).compare(QLatin1String("PASS"), Qt::CaseInsensitive) == 0
        && (trimmed.size() == 4 || trimmed.at(4).isSpace()))
        return QStringLiteral("PASS ****");
    return line;
}

}  // namespace RunLog
