// The deployment file: whatever INI text $TOVALI_DEPLOYMENT names is read over the defaults.
// Beyond no crash: a file either reads or fails with the one documented error; every key
// has a value; numbers either read or fail with the documented error; the description
// never shows a secret.

#include "support/Deployment.h"
#include "FuzzCheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <unistd.h>
#include <stdexcept>

namespace {

QString scratchFile()
{
    static const QString path = QDir::temp().filePath(
        QStringLiteral("fuzz-deployment-%1.conf").arg(QString::number(qint64(::getpid()))));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = scratchFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    qputenv("TOVALI_DEPLOYMENT", QFile::encodeName(path));
    Deployment deployment = Deployment::defaults();
    try {
        // No tovali.conf in a folder that does not exist: only the named file is read.
        deployment = Deployment::load(QStringLiteral("/nonexistent-fuzz-folder"));
    } catch (const std::runtime_error &) {
        return 0;  // an unreadable file, as documented
    }
    const QString description = deployment.describe();
    QStringList shown;  // every value that is not secret, as the description may show it
    for (DeploymentKey key : Deployment::keys()) {
        if (!Deployment::isSecret(key))
            shown << Deployment::name(key) + QStringLiteral(" = ") + deployment.text(key);
    }
    const QString open = shown.join(QLatin1Char('\n'));
    for (DeploymentKey key : Deployment::keys()) {
        FUZZ_CHECK(!Deployment::name(key).isEmpty());
        const QString value = deployment.text(key);
        // A secret that the file also wrote as an open value, or too short to tell, proves nothing.
        const bool telling = Deployment::isSecret(key) && value.size() >= 12 && !open.contains(value);
        if (Deployment::isSecret(key))
            FUZZ_CHECK(description.contains(Deployment::name(key) + QStringLiteral(" = (hidden)")));
        if (telling)
            FUZZ_CHECK(!description.contains(value));
        try {
            (void)deployment.number(key);
        } catch (const std::runtime_error &error) {
            if (telling)
                FUZZ_CHECK(!QString::fromUtf8(error.what()).contains(value));
        }
    }
    return 0;
}
