#pragma once
// What the upload tests share: the window's world (install root and reference
// service) with a deployment that points the upload wherever a test wants it,
// files to upload, and a recorder of the texts a label shows.

#include "WindowFixture.h"

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <QAbstractButton>

namespace UploadTexts {
inline const QString Uploading = QStringLiteral("上传中。。。。。。");
inline const QString ConnectFailed = QStringLiteral("与服务器连接失败，准备重试中！");
inline const QString TransferFailed = QStringLiteral("文件上传失败，正在重试中。。。。。。。。。。。！");
inline const QString Thanks = QStringLiteral("文件上传成功，谢谢您的爱心！(可能还有新的下载请求哦)");
}  // namespace UploadTexts

class UploadWorld : public WindowWorld
{
public:
    // The reference service (with its FTP server) and an install root; the deployment
    // is the service's with upload/timeout set to timeoutSeconds.
    bool start(QString *error = nullptr, int timeoutSeconds = 5);
    // Writes a deployment: the service's values, then these overrides ("upload/port" = ...),
    // and makes it the one the next window reads.
    bool useDeployment(const QMap<QString, QString> &overrides, QString *error = nullptr);
    QString deploymentPath() const { return m_scratch.filePath(QStringLiteral("tovali.conf")); }
    // A file of `contents` under the scratch folder.
    QString writeFile(const QString &name, const QByteArray &contents);
    QString scratchPath(const QString &name) const { return m_scratch.filePath(name); }
    // A window with the request on display (no request when title is empty).
    std::unique_ptr<frmMain> windowShowing(const QString &title, const QString &link, const QString &price,
                                           int *id = nullptr);

    int timeoutSeconds = 5;

private:
    QTemporaryDir m_scratch;
};

// Bytes that an ASCII transfer would alter: bare LF, CR LF, lone CR, NUL, every byte value.
QByteArray DocumentBytes(qsizetype size, quint32 seed = 1);

QAbstractButton *Button(frmMain &window, const char *name);

// Texts a label shows over time, read every few milliseconds (a label has no change signal).
class TextRecorder : public QObject
{
public:
    explicit TextRecorder(QLabel *label, int periodMs = 10);
    QStringList texts() const { return m_texts; }
    // How many separate times the label turned to text.
    int timesShown(const QString &text) const;
    void poll();

private:
    QPointer<QLabel> m_label;
    QTimer m_timer;
    QStringList m_texts;
};

// What the window shows after each event of its connection objects: every StateChanged
// and UploadProgress, with the status bar's first panel and the progress bar as the
// window's own handlers left them.
class ConnectionWatcher : public QObject
{
public:
    struct Seen
    {
        bool progress = false;  // UploadProgress (value = bytes) or StateChanged (value = state)
        qint64 value = 0;
        QString panel;
        int bar = 0;
    };
    explicit ConnectionWatcher(frmMain &window);
    QList<Seen> seen() const { return m_seen; }
    QStringList panelTexts() const;
    int connectionsMade() const { return m_connections; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *child);

    frmMain &m_window;
    QList<Seen> m_seen;
    int m_connections = 0;
};
