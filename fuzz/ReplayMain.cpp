// Runs a fuzz target over its seed corpus and its regression inputs without libFuzzer,
// so that every ordinary build checks them. With arguments, replays those files or
// folders instead (to reproduce a finding in a plain build).

#include "FuzzCheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

bool replayFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return false;
    }
    const QByteArray data = file.readAll();
    const QByteArray name = path.toLocal8Bit();
    FuzzCheck::CurrentInput = name.constData();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(data.constData()),
                           static_cast<std::size_t>(data.size()));
    FuzzCheck::CurrentInput = nullptr;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QString::fromLocal8Bit(argv[i]);
    const bool defaults = paths.isEmpty();
    if (defaults) {
        paths << QStringLiteral(TOVALI_SOURCE_DIR "/fuzz/corpus/" FUZZ_TARGET_NAME)
              << QStringLiteral(TOVALI_SOURCE_DIR "/fuzz/regressions/" FUZZ_TARGET_NAME);
    }

    int replayed = 0;
    bool readable = true;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QDir dir(path);
            const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString &name : names) {
                readable = replayFile(dir.filePath(name)) && readable;
                ++replayed;
            }
        } else if (info.isFile()) {
            readable = replayFile(path) && readable;
            ++replayed;
        } else if (!defaults) {
            // The regression folder may not exist yet; a path asked for by hand must.
            std::fprintf(stderr, "no such file or folder: %s\n", qPrintable(path));
            readable = false;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "nothing to replay\n");
        return 1;
    }
    std::printf("%d input(s) replayed through %s\n", replayed, FUZZ_TARGET_NAME);
    return readable ? 0 : 1;
}
