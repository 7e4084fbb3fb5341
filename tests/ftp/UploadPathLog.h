#pragma once
// Records which way the component sends an upload's bytes (its "tovali.ftp.upload" debug
// messages) while an instance lives.
#include <QLoggingCategory>
#include <QStringList>

class UploadPathLog
{
public:
    UploadPathLog()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("tovali.ftp.upload.debug=true"));
        m_previous = qInstallMessageHandler(&UploadPathLog::handle);
        s_previous = m_previous;
    }
    ~UploadPathLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QStringLiteral("tovali.ftp.upload.debug=false"));
    }
    // "sendfile" or "read and write" for each upload since the last take.
    QStringList take()
    {
        QStringList paths;
        for (const QString &line : std::as_const(s_lines))
            paths << (line.startsWith(QLatin1String("sendfile:")) ? QStringLiteral("sendfile")
                                                                  : QStringLiteral("read and write"));
        s_lines.clear();
        return paths;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && qstrcmp(context.category, "tovali.ftp.upload") == 0) {
            if (!message.startsWith(QLatin1String("sendfile refused")))
                s_lines << message;
            return;
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    inline static QStringList s_lines;
    inline static QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous = nullptr;
};
