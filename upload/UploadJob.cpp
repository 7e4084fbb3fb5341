#include "UploadJob.h"

#include "support/Deployment.h"

namespace {

// Seconds without a sign of progress before an attempt gives up: long enough for a slow
// server, short enough that a link a router dropped is soon tried again.
constexpr qint64 DefaultTimeoutSeconds = 120;
constexpr qint64 DefaultRetryPauseMs = 3000;

// A deployment number in [low, high], or the fallback when it is missing or out of range.
qint64 DeploymentNumber(const Deployment &deployment, DeploymentKey key, qint64 low, qint64 high, qint64 fallback)
{
    try {
        const qint64 value = deployment.number(key);
        return value >= low && value <= high ? value : fallback;
    } catch (const std::exception &) {
        return fallback;
    }
}

}  // namespace

UploadJob UploadJob::Make(const QString &localFile, qint64 size, const UploadRequest &request,
                          const QString &userFolder, Problem *problem)
{
    UploadJob job;
    *problem = Problem::None;
    // The link comes from the service: it must not lead the file out of its folder.
    if (!UploadPolicy::IsPlainPathPiece(request.link) || !UploadPolicy::IsPlainPathPiece(userFolder)) {
        *problem = Problem::BadFolder;
        return job;
    }
    const QString fileName = localFile.section(QLatin1Char('/'), -1);
    // The volunteer's name, with what other systems' servers cannot take as one name made "_".
    const QString remoteName = UploadPolicy::RemoteFileName(fileName);
    if (remoteName.isEmpty() || !UploadPolicy::IsPlainPathPiece(remoteName)) {
        *problem = Problem::BadName;
        return job;
    }
    job.localFile = localFile;
    job.fileName = fileName;
    job.size = size;
    job.request = request;
    job.userFolder = userFolder;
    job.remoteName = remoteName;
    job.remotePath = UploadPolicy::RemotePath(request.link, userFolder, remoteName);
    job.folderLevels = UploadPolicy::FolderLevels(request.link, userFolder);
    return job;
}

UploadSettings UploadSettings::FromDeployment()
{
    const Deployment &deployment = Deployment::current();
    UploadSettings settings;
    settings.host = deployment.text(DeploymentKey::UploadHost);
    settings.port = quint16(DeploymentNumber(deployment, DeploymentKey::UploadPort, 1, 65535, 21));
    settings.user = deployment.text(DeploymentKey::UploadUser);
    settings.password = deployment.text(DeploymentKey::UploadPassword);
    settings.encoding = deployment.text(DeploymentKey::UploadEncoding);
    // A value that is not understood asks for more safety, not less.
    if (!CFtpConnection::ParseTlsPolicy(deployment.text(DeploymentKey::UploadTls), &settings.tls))
        settings.tls = CFtpConnection::TlsPolicy::Required;
    settings.caFile = deployment.text(DeploymentKey::UploadCaFile);
    settings.dataMode = UploadPolicy::ParseDataMode(deployment.text(DeploymentKey::UploadDataMode));
    settings.timeoutSeconds =
        qint16(DeploymentNumber(deployment, DeploymentKey::UploadTimeout, 1, 32767, DefaultTimeoutSeconds));
    // No pause at all would hammer a server that is down; an hour is as long as anyone waits.
    settings.retryPauseMs =
        int(DeploymentNumber(deployment, DeploymentKey::UploadRetryPause, 1, 3600 * 1000, DefaultRetryPauseMs));
    return settings;
}
