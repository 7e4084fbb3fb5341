#pragma once

// A deliberately dumb FTP client on a bare QTcpSocket, to check the server fixtures
// without our own FTP component.

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

class PlainFtpClient
{
public:
    PlainFtpClient()
    {
        QObject::connect(&m_control, &QTcpSocket::readyRead, [this] {
            const QByteArray piece = m_control.readAll();
            m_pieces.append(piece);
            m_buffer += piece;
        });
    }

    bool open(quint16 port)
    {
        m_control.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([this] { return m_control.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    void send(const QByteArray &line)
    {
        m_control.write(line);
        m_control.flush();
    }

    // The next complete reply (one line, or "ddd-" ... "ddd "), taken from the buffer.
    QByteArray reply(int timeoutMs = 5000)
    {
        int length = 0;
        if (!QTest::qWaitFor([&] { return (length = completeReplyLength(m_buffer)) > 0; }, timeoutMs))
            return {};
        const QByteArray taken = m_buffer.left(length);
        m_buffer.remove(0, length);
        return taken;
    }

    QByteArray command(const QByteArray &line)
    {
        send(line);
        return reply();
    }

    bool login(const QString &user, const QString &password)
    {
        if (!reply().startsWith("220"))
            return false;
        if (!command("USER " + user.toUtf8() + "\r\n").startsWith("331"))
            return false;
        return command("PASS " + password.toUtf8() + "\r\n").startsWith("230");
    }

    bool waitClosed(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([this] { return m_control.state() == QAbstractSocket::UnconnectedState; },
                               timeoutMs);
    }

    // PASV: the port from the six numbers, found by scanning (with or without parentheses);
    // the address named is ignored, the connection goes to the server we talk to.
    std::unique_ptr<QTcpSocket> openPassive(QByteArray *reply227 = nullptr)
    {
        const QByteArray text = command("PASV\r\n");
        if (reply227)
            *reply227 = text;
        static const QRegularExpression six(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
        const QRegularExpressionMatch match = six.match(QString::fromLatin1(text.mid(4)));
        if (!text.startsWith("227") || !match.hasMatch())
            return nullptr;
        const quint16 port = quint16(match.captured(5).toInt() * 256 + match.captured(6).toInt());
        auto data = std::make_unique<QTcpSocket>();
        data->connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitFor([&] { return data->state() == QAbstractSocket::ConnectedState; }, 5000))
            return nullptr;
        return data;
    }

    // PORT: listens on 127.0.0.1 and announces it; the reply is returned.
    QByteArray announceActive(QTcpServer *listener)
    {
        if (!listener->isListening())
            listener->listen(QHostAddress::LocalHost, 0);
        const quint16 port = listener->serverPort();
        return command("PORT 127,0,0,1," + QByteArray::number(port / 256) + ','
                       + QByteArray::number(port % 256) + "\r\n");
    }

    static std::unique_ptr<QTcpSocket> acceptFrom(QTcpServer *listener, int timeoutMs = 5000)
    {
        if (!QTest::qWaitFor([&] { return listener->hasPendingConnections(); }, timeoutMs))
            return nullptr;
        QTcpSocket *socket = listener->nextPendingConnection();
        socket->setParent(nullptr);   // owned by the caller, not the listener
        return std::unique_ptr<QTcpSocket>(socket);
    }

    // Writes everything and closes: the end of the file for STOR.
    static bool sendAndClose(QTcpSocket *data, const QByteArray &bytes)
    {
        data->write(bytes);
        data->disconnectFromHost();
        // Not waitForDisconnected(): the server reads in this same thread.
        return QTest::qWaitFor([&] { return data->state() == QAbstractSocket::UnconnectedState; }, 10000);
    }

    // Reads until the server closes.
    static QByteArray readToEnd(QTcpSocket *data, int timeoutMs = 10000)
    {
        QByteArray all;
        [[maybe_unused]] const bool closed = QTest::qWaitFor(
            [&] {
                all += data->readAll();
                return data->state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        all += data->readAll();
        return all;
    }

    QTcpSocket &socket() { return m_control; }
    QList<QByteArray> pieces() const { return m_pieces; }
    QByteArray buffered() const { return m_buffer; }

private:
    static int completeReplyLength(const QByteArray &buffer)
    {
        int start = 0;
        QByteArray code;
        while (true) {
            const int end = int(buffer.indexOf("\r\n", start));
            if (end < 0)
                return 0;
            const QByteArray line = buffer.mid(start, end - start);
            if (code.isEmpty()) {
                code = line.left(3);
                if (line.size() < 4 || line.at(3) != '-')
                    return end + 2;
            } else if (line.startsWith(code + ' ')) {
                return end + 2;
            }
            start = end + 2;
        }
    }

    QTcpSocket m_control;
    QByteArray m_buffer;
    QList<QByteArray> m_pieces;
};
