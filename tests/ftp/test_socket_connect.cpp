// The socket object's connect: a host's addresses are raced (RFC 8305), so an address that
// drops packets costs a quarter of a second, not the whole time-out. On loopback: a listener
// whose accept queue is full drops every further SYN, like a host behind a black hole.
#include "ftp/CSocketObject.h"
#include "ftp/FtpErrors.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listener on `address`:`port` that never accepts, its queue filled so that SYNs go unanswered.
class BlackHole
{
public:
    BlackHole(const QHostAddress &address, quint16 port)
    {
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            const Q_IPV6ADDR raw = address.toIPv6Address();
            memcpy(&a->sin6_addr, &raw, sizeof raw);
            length = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            a->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *a;
        }
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(m_fd, 0) != 0)
            return;
        // Fill the queue: these complete their handshakes and wait there for ever.
        for (int i = 0; i < 3; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(address, port);
            m_fillers.push_back(std::move(filler));
        }
        QTest::qWait(300);
        m_ok = true;
    }
    ~BlackHole()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

bool hasIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

}  // namespace

class TestSocketConnect : public QObject
{
    Q_OBJECT

private slots:
    void raceOfAddresses_data();
    void raceOfAddresses();
    void hostName();
};

void TestSocketConnect::raceOfAddresses_data()
{
    QTest::addColumn<QString>("first");   // what ::1 does: "drops", "refuses", "answers"
    QTest::addColumn<QString>("second");  // what 127.0.0.1 does
    QTest::addColumn<QString>("winner");  // the address connected; empty: the connect fails
    QTest::newRow("first drops SYNs, second answers") << "drops" << "answers" << "127.0.0.1";
    QTest::newRow("first refuses, second answers") << "refuses" << "answers" << "127.0.0.1";
    QTest::newRow("first answers") << "answers" << "answers" << "::1";
    QTest::newRow("both refuse") << "refuses" << "refuses" << "";
}

void TestSocketConnect::raceOfAddresses()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, winner);
    if (!hasIPv6Loopback())
        QSKIP("no IPv6 loopback here");
    // One port on both addresses, as a host name's addresses share the port asked for.
    QTcpServer v4;
    QVERIFY(v4.listen(QHostAddress::LocalHost, 0));
    const quint16 port = v4.serverPort();
    QTcpServer v6;
    std::unique_ptr<BlackHole> hole;
    if (first == QLatin1String("answers"))
        QVERIFY(v6.listen(QHostAddress::LocalHostIPv6, port));
    else if (first == QLatin1String("drops")) {
        hole = std::make_unique<BlackHole>(QHostAddress::LocalHostIPv6, port);
        QVERIFY(hole->ok());
    }
    if (second == QLatin1String("refuses"))
        v4.close();

    CSocketObject socket;
    socket.Connect(QList<QHostAddress>{QHostAddress::LocalHostIPv6, QHostAddress::LocalHost}, port);
    // Bounded well below Qt's own 30 s per address, far above the quarter second a race takes.
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == CSocketObject::sckConnected || socket.state() == CSocketObject::sckError,
                             10000);
    if (winner.isEmpty()) {
        QCOMPARE(socket.state(), CSocketObject::sckError);
        QCOMPARE(FtpErrors::ComponentCodeForPlatformError(socket.LastErrorNumber()), int(FtpErrorConnectionRefused));
        return;
    }
    QCOMPARE(socket.state(), CSocketObject::sckConnected);
    QCOMPARE(socket.RemoteAddress(), QHostAddress(winner));
    // The loser is gone: only the winner's server saw a connection that stays.
    QTcpServer &won = winner == QLatin1String("::1") ? v6 : v4;
    QTRY_VERIFY_WITH_TIMEOUT(won.hasPendingConnections(), 5000);
    socket.SendData(QByteArray("ping"));
    std::unique_ptr<QTcpSocket> peer(won.nextPendingConnection());
    QTRY_VERIFY_WITH_TIMEOUT(peer->bytesAvailable() >= 4, 5000);
    QCOMPARE(peer->readAll(), QByteArray("ping"));
    socket.Abort();
}

// A name goes through the resolver and the same race.
void TestSocketConnect::hostName()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<int> states;  // outlives the socket, which reports its close when destroyed
    CSocketObject socket;
    connect(&socket, &CSocketObject::StateChanged, this, [&] { states << socket.state(); });
    socket.Connect(QStringLiteral("localhost"), server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == CSocketObject::sckConnected || socket.state() == CSocketObject::sckError,
                             10000);
    QCOMPARE(socket.state(), CSocketObject::sckConnected);
    QCOMPARE(states.first(), int(CSocketObject::sckResolvingHost));
    QVERIFY(states.contains(CSocketObject::sckHostResolved));
    socket.Abort();

    socket.Connect(QStringLiteral("no-such-host.invalid"), 21);
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == CSocketObject::sckError, 20000);
    QCOMPARE(FtpErrors::ComponentCodeForPlatformError(socket.LastErrorNumber()), int(FtpErrorHostNotFound));
}

QTEST_GUILESS_MAIN(TestSocketConnect)
#include "test_socket_connect.moc"
