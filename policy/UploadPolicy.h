#pragma once
// The upload's rules, kept apart from the window so they can be checked alone:
// where the file goes, what may name a folder, which data connection mode the
// next attempt uses, and the texts the status bar shows.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

namespace UploadPolicy {

// "/" + link + "/" + user folder + "/" + file name
QString RemotePath(const QString &link, const QString &userFolder, const QString &fileName);
// The folder levels created before the upload, outermost first: "/" + link, then
// "/" + link + "/" + user folder. Servers refuse to make two levels in one MKD.
QStringList FolderLevels(const QString &link, const QString &userFolder);

// A text that may stand as one level of a remote path: no "/" or "\", no control
// character, not "." or "..". The empty text is allowed (no request on display).
bool IsPlainPathPiece(const QString &piece);
// A local file's name as the remote file's name: each character that servers on other
// systems forbid in a name or read as a separator (\ / : * ? " < > | and control
// characters) becomes "_", so the name stays one name in the folder wherever it lands.
QString RemoteFileName(const QString &name);
// The name with each character that `encoding` cannot write replaced by "_"; *changed tells
// whether any was. An encoding this system does not know leaves the name as it is (the
// connection then refuses it before anything is sent).
QString InEncoding(const QString &name, const QString &encoding, bool *changed = nullptr);

// Refusals that waiting cannot heal end the upload once the same one has come this many
// times in a row.
constexpr int RefusalsBeforeStop = 3;
// Counts identical refusals in a row; anything else (an empty text) starts the count again.
class RefusalRun
{
public:
    // The refusal of the attempt that just failed, empty for a failure that may heal;
    // returns how many times in a row it has come.
    int note(const QString &refusal);
    void reset() { m_last.clear(); m_count = 0; }

private:
    QString m_last;
    int m_count = 0;
};

// The pause before the next attempt when the last `connectFailuresInARow` attempts could not
// connect: the deployment's base pause for the first few, then doubling up to a minute (never
// below the base), so a server that is down for hours is not knocked on every few seconds.
constexpr int PausesAtBase = 3;
constexpr int LongestPauseMs = 60000;
int RetryPauseMs(int basePauseMs, int connectFailuresInARow);
// From this many connection failures in a row the volunteer is told to look at the network.
constexpr int ConnectFailuresBeforeHint = 3;

// How the data connection is made: the deployment's upload/data_mode.
enum class DataMode {
    Auto,     // active, and passive from the first attempt that failed on the data connection
    Active,
    Passive,
};
// "auto", "active", "passive" (any case, blanks ignored); anything else is Auto.
DataMode ParseDataMode(const QString &text);
// Whether an attempt uses passive mode.
bool UsePassive(DataMode mode, bool fellBack);
// Whether the attempts after this failed one go passive.
bool FallBackAfter(DataMode mode, bool attemptWasPassive, bool failedOnDataConnection);

// The status bar's text for a progress state of the connection.
QString StateText(int state);
// "Uploading " + name + " (" + bytes + " bytes)"
QString ProgressText(const QString &fileName, qint64 bytes);
// The bar's value for bytes sent of size: nothing when size is 0 or the result
// lies outside 0 to 100.
std::optional<float> ProgressPercent(qint64 bytes, qint64 size);

}  // namespace UploadPolicy
