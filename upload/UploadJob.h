#pragma once
// One upload as the engine takes it: the file, the request it answers (fixed when the upload
// starts, whatever the window shows later), where it goes on the server, and the deployment's
// values for the server.

#include "ftp/CFtpConnection.h"
#include "policy/UploadPolicy.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The request a file answers: what its report names.
struct UploadRequest
{
    QString link;      // the document's link: the first folder level
    double downId = 0;
    double mkey = 0;
};

struct UploadJob
{
    QString localFile;       // the chosen full name
    QString fileName;        // its own name
    qint64 size = 0;
    UploadRequest request;
    QString userFolder;      // the second folder level
    QString remoteName;      // the name as the server gets it (before its encoding)
    QString remotePath;      // "/" link "/" user folder "/" remote name
    QStringList folderLevels;

    enum class Problem { None, BadFolder, BadName };
    // The job for a file and a request; a link or folder that could lead out of its folder,
    // or a name that cannot stand as one, makes no job (*problem says which).
    static UploadJob Make(const QString &localFile, qint64 size, const UploadRequest &request,
                          const QString &userFolder, Problem *problem);
    // The same file to the same place: an earlier, unfinished copy on the server is its own.
    bool sameTarget(const UploadJob &other) const
    {
        return localFile == other.localFile && size == other.size && remotePath == other.remotePath;
    }
};

// The deployment's values an upload needs.
struct UploadSettings
{
    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    QString encoding;
    CFtpConnection::TlsPolicy tls = CFtpConnection::TlsPolicy::Off;
    QString caFile;
    UploadPolicy::DataMode dataMode = UploadPolicy::DataMode::Auto;
    bool forcePassive = false;  // the volunteer's choice (Check1)
    qint16 timeoutSeconds = 120;
    int retryPauseMs = 3000;

    // From the deployment in force; a value out of range takes its default.
    static UploadSettings FromDeployment();
};
