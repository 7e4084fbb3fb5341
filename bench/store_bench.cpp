// Times one settings read and one settings write, each opening the file as the store does:
// "passphrase" keys every open with the passphrase (SQLCipher derives the key, 64000 rounds),
// "cached key" goes through the store, which derives the key once per file and process.
// Prints medians in milliseconds. Usage: store_bench [RUNS]
#include "support/Module1.h"
#include "support/SettingsInstaller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <vector>

namespace {

const char *const kPassword = "bench-Key-1";

double medianMs(int runs, const std::function<void()> &operation)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        operation();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One operation the way the store did it before: open, key with the passphrase, check, run, close.
void passphraseOperation(const QByteArray &path, const char *sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_key(db, kPassword, int(qstrlen(kPassword))) != SQLITE_OK
        || sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "store_bench: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_close_v2(db);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("1.mdb"));
    Module1::CreateSettingsDatabase(path, QString::fromLatin1(kPassword), Module1::DefaultSettingsRows(123456));
    Module1::SettingsDatabasePath = path;
    Module1::SettingsDatabasePassword = QString::fromLatin1(kPassword);
    const QByteArray name = QFile::encodeName(path);

    int value = 0;
    const double readBefore = medianMs(runs, [&] {
        passphraseOperation(name, "select content from soft_set where field_name='wenku_time_split'");
    });
    const double writeBefore = medianMs(runs, [&] {
        const QByteArray sql = "update soft_set set content='" + QByteArray::number(++value)
            + "' where field_name='wenku_time_split'";
        passphraseOperation(name, sql.constData());
    });
    QElapsedTimer first;
    first.start();
    Module1::ReadSetting(QStringLiteral("wenku_time_split"));
    const double firstRead = double(first.nsecsElapsed()) / 1e6;
    const double readAfter = medianMs(runs, [] { Module1::ReadSetting(QStringLiteral("wenku_time_split")); });
    const double writeAfter = medianMs(runs, [&] { Module1::WriteSetting(QStringLiteral("wenku_time_split"), ++value); });

    std::printf("store read,  passphrase per open: %8.2f ms\n", readBefore);
    std::printf("store read,  cached key:          %8.2f ms (first read of the process %.2f ms)\n", readAfter, firstRead);
    std::printf("store write, passphrase per open: %8.2f ms\n", writeBefore);
    std::printf("store write, cached key:          %8.2f ms\n", writeAfter);
    return 0;
}
