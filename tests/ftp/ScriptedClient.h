#pragma once
// What the component's tests against the scripted server share: a client for it, the
// commands it was sent, and a port nothing listens on.

#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <memory>

using Reply = ScriptedFtpServer::Reply;

inline std::unique_ptr<CFtpConnection> makeClient(const ScriptedFtpServer &server, FtpRecorder *recorder = nullptr,
                                                  qint16 timeout = 5)
{
    auto ftp = ClientFor(server, timeout);
    if (recorder)
        recorder->attach(ftp.get());
    return ftp;
}

// The command words, less the FEAT and OPTS that follow every login (encodingNegotiated
// checks those).
inline QList<QByteArray> words(const ScriptedFtpServer &server)
{
    QList<QByteArray> result = server.commandWords();
    result.removeAll("FEAT");
    result.removeAll("OPTS");
    return result;
}

// A port on which nothing listens.
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
