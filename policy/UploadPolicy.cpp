/*
 * Pure helpers behind the upload: the remote path and its folder levels, names screened and
 * rewritten to stay one path level in the server's encoding, repeated refusals, active or passive
 * data mode, status texts, progress and retry pauses. Only RefusalRun keeps state, fed each failed
 * attempt's refusal in turn.
 */
#include "UploadPolicy.h"

#include "ftp/FtpStateNames.h"

#include <QElapsedTimer>
#include <algorithm>
#include <QStringDecoder>
#include <QStringEncoder>

namespace UploadPolicy {

QString RemotePath(const QString &link, const QString &userFolder, const QString &fileName)
{
    // Example: link "abc", folder "u1", file "f.doc" gives "/abc/u1/f.doc".
    return QLatin1Char('/') + link + QLatin1Char('/') + userFolder + QLatin1Char('/') + fileName;
}

QStringList FolderLevels(const QString &link, const QString &userFolder)
{
    const QString outer = QLatin1Char('/') + link;
    return {outer, outer + QLatin1Char('/') + userFolder};
}

bool IsPlainPathPiece(const QString &piece)
{
    if (piece == QLatin1String(".") || piece == QLatin1String(".."))
        return false;
    for (const QChar c : piece) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
        // C0, DEL and C1 controls; CR and LF among them would end the FTP command line.
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString RemoteFileName(const QString &name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString remote = name;
    for (QChar &c : remote) {
        // Example: "a:b?.txt" becomes "a_b_.txt"; each character is replaced in place, so the
        // length never changes.
        if (forbidden.contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return remote;
}

QString InEncoding(const QString &name, const QString &encoding, bool *changed)
{
    if (changed)
        *changed = false;
    QStringEncoder probe(encoding.toLatin1().constData());
    if (!probe.isValid())
        return name;
    // Character by character, there and back: a converter may put a substitute in place
    // of what it cannot write without calling it an error.
    QString result;
    result.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length = name.at(i).isHighSurrogate() && i + 1 < name.size()
                && name.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString piece = name.mid(i, length);
        QStringEncoder encoder(encoding.toLatin1().constData());
        QStringDecoder decoder(encoding.toLatin1().constData());
        const QByteArray bytes = encoder.encode(piece);
        const QString back = decoder.decode(bytes);
        // A whole surrogate pair becomes one "_", so the result can be shorter than the name.
        if (encoder.hasError() || decoder.hasError() || back != piece) {
            result += QLatin1Char('_');
            if (changed)
                *changed = true;
        } else {
            result += piece;
        }
        i += length;
    }
    return result;
}

int RefusalRun::note(const QString &refusal)
{
    if (refusal.isEmpty()) {
        reset();
        return 0;
    }
    // A different refusal restarts the count at 1; the same one raises it, so "550" three times
    // gives 1, 2, 3 and reaches RefusalsBeforeStop.
    if (refusal != m_last) {
        m_last = refusal;
        m_count = 0;
    }
    return ++m_count;
}

DataMode ParseDataMode(const QString &text)
{
    const QString mode = text.trimmed().toLower();
    if (mode == QLatin1String("active"))
        return DataMode::Active;
    if (mode == QLatin1String("passive"))
        return DataMode::Passive;
    return DataMode::Auto;
}

bool UsePassive(DataMode mode, bool fellBack)
{
    switch (mode) {
    case DataMode::Active:
        return false;
    case DataMode::Passive:
        return true;
    case DataMode::Auto:
        break;
    }
    return fellBack;
}

bool FallBackAfter(DataMode mode, bool attemptWasPassive, bool failedOnDataConnection)
{
    // Only a failed active attempt under Auto whose data connection failed falls back; a passive
    // failure or a control-connection failure does not.
    return mode == DataMode::Auto && !attemptWasPassive && failedOnDataConnection;
}

QString StateText(int state)
{
    // The component's own table: one list of these names.
    return QString::fromLatin1(FtpStateNames::Text(state));
}

QString ProgressText(const QString &fileName, qint64 bytes)
{
    return QStringLiteral("Uploading ") + fileName + QStringLiteral(" (") + QString::number(bytes)
        + QStringLiteral(" bytes)");
}

std::optional<float> ProgressPercent(qint64 bytes, qint64 size)
{
    // Zero size would divide by zero; bytes beyond size, a negative size or NaN fall outside 0 to
    // 100 and give nothing. Example: 512 of 2048 bytes gives 25.
    if (size == 0)
        return std::nullopt;
    const float percent = float(bytes) / (float(size) / 100.0f);
    if (!(percent >= 0.0f && percent <= 100.0f))
        return std::nullopt;
    return percent;
}

int RetryPauseMs(int basePauseMs, int connectFailuresInARow)
{
    const qint64 base = std::max(basePauseMs, 0);
    qint64 pause = base;
    // Example with base 2000: up to 3 failures give 2000, 4 give 4000, 5 give 8000; at 8 the pause
    // reaches 64000 and is capped to 60000.
    for (int n = PausesAtBase; n < connectFailuresInARow && pause < LongestPauseMs; ++n)
        pause *= 2;
    // The outer max keeps a base above a minute in force instead of cutting it to 60000.
    return int(std::max(base, std::min<qint64>(pause, LongestPauseMs)));
}

}  // namespace UploadPolicy
