#pragma once
// What this process holds open, from /proc/self: sockets, regular files, resident memory.
// Used to show that a failed or finished transfer leaves nothing behind.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

struct ProcessCensus
{
    int sockets = 0;
    int total = 0;
    QStringList files;   // regular files (paths), sorted

    static ProcessCensus take()
    {
        ProcessCensus census;
        const QString fdDir = QStringLiteral("/proc/self/fd");
        const QStringList entries = QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries);
        for (const QString &entry : entries) {
            // readlink itself: "socket:[123]" is no path, and Qt would make it one.
            char buffer[4096];
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + entry);
            const ssize_t length = ::readlink(link.constData(), buffer, sizeof(buffer) - 1);
            if (length <= 0)
                continue;   // gone already (the listing's own handle)
            const QString target = QFile::decodeName(QByteArray(buffer, int(length)));
            if (target.startsWith(QLatin1String("/proc/")))
                continue;
            ++census.total;
            if (target.startsWith(QLatin1String("socket:")))
                ++census.sockets;
            else if (target.startsWith(QLatin1Char('/')) && !target.startsWith(QLatin1String("/dev/")))
                census.files.append(target);
        }
        census.files.sort();
        return census;
    }

    // Resident set size in KiB (VmRSS of /proc/self/status).
    static qint64 residentKiB()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }

    QString describe() const
    {
        return QStringLiteral("%1 fds, %2 sockets, files [%3]").arg(total).arg(sockets).arg(files.join(QStringLiteral(", ")));
    }
};
