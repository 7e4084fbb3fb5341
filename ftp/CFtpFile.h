#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// One entry of a directory listing. A plain value: setters store, getters return.
// Getters carry the property's name, setters prefix it with "set".
class CFtpFile
{
public:
    // The OLE zero date-time, 30 December 1899 00:00, stands for "no date known".
    static QDateTime ZeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0)); }

    bool IsDirectory() const { return m_isDirectory; }
    void setIsDirectory(bool vData) { m_isDirectory = vData; }

    qint64 FileSize() const { return m_fileSize; }
    void setFileSize(qint64 vData) { m_fileSize = vData; }

    QDateTime LastWriteTime() const { return m_lastWriteTime; }
    void setLastWriteTime(const QDateTime &vData) { m_lastWriteTime = vData; }

    QString FileName() const { return m_fileName; }
    void setFileName(const QString &vData) { m_fileName = vData; }

    // Only for a symbolic link: its target as listed.
    QString FilePath() const { return m_filePath; }
    void setFilePath(const QString &vData) { m_filePath = vData; }

    QString Permissions() const { return m_permissions; }
    void setPermissions(const QString &vData) { m_permissions = vData; }

    QString Owner() const { return m_owner; }
    void setOwner(const QString &vData) { m_owner = vData; }

    QString Group() const { return m_group; }
    void setGroup(const QString &vData) { m_group = vData; }

private:
    bool m_isDirectory = false;
    qint64 m_fileSize = 0;
    QDateTime m_lastWriteTime = ZeroDateTime();
    QString m_fileName;
    QString m_filePath;
    QString m_permissions;
    QString m_owner;
    QString m_group;
};
