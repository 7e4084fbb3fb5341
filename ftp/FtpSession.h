#pragma once
// One session with a server under CFtpConnection: connecting and logging in (TLS included), and
// the command exchange, the role curl's pingpong plays under its FTP: the control connection
// and its text, the one wait (under the time-out, woken by every socket event, ended by a stop
// or release), the operation guard, the record of what the last operation ended with (error
// number and text, the class of the reply that ended it, whether the data connection failed),
// and what a data connection takes from it (the server, its TLS). The commands, the data
// connection and the transfers are the connection's own.

#include "CSocketObject.h"
#include "CTimeout.h"
#include "FtpControlChannel.h"
#include "FtpErrors.h"
#include "FtpOutcome.h"
#include "FtpReply.h"
#include "base/EventWait.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class FtpSession : public QObject
{
    Q_OBJECT

public:
    explicit FtpSession(QObject *parent = nullptr);
    ~FtpSession() override;

    // Explicit FTPS (AUTH TLS). Off: plain, as always. Try: TLS when FEAT lists
    // AUTH TLS, else plain. Required: no USER or PASS unless TLS stands.
    enum class TlsPolicy { Off, Try, Required };

signals:
    void StateChanged(int State);
    void ReplyMessage(const QString &sMessage);

protected:
    friend class FtpDataConnection;
    bool event(QEvent *e) override;

    enum class WaitEnd { Met, TimedOut, Stopped };

    // Marks a public operation: Busy, the re-entrancy guard and the deferred release. A call
    // refused as busy (60) sets the last error for a moment: the running operation gets its
    // own back when it ends.
    class Operation
    {
    public:
        explicit Operation(FtpSession *session, bool allowedDuringAnother = false);
        ~Operation();
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;
        bool refused() const { return m_refused; }

    private:
        FtpSession *m_session;
        bool m_refused = false;
        bool m_wasBusy = false;
    };

    // Sleeps until `done` holds, the time-out passes (58) or the session is stopped or
    // released (64). The time-out counts from the last complete reply or data byte; `goOn`
    // keeps the count of the wait before (a preliminary reply is no progress). An unfinished
    // reply also times out on its own, however much else arrives meanwhile.
    WaitEnd WaitFor(const std::function<bool()> &done, bool goOn = false);
    // A complete reply or data moved: the running wait's time-out counts from now.
    void NoteProgress();
    // Every event of `socket` but a piece sent may end the wait under way.
    void WatchSocket(CSocketObject *socket);
    // The waits under way look at their conditions again.
    void WakeWaits();
    // The waits under way end now (64) rather than at their time-out.
    void StopWaits();
    // Closing, closed or in error.
    bool ControlEnded() const;
    // A wait of this session is under way.
    bool Waiting() const { return m_waitDepth > 0; }

    // Sends one command line (CR LF appended) and reports `echo` (the line itself when null).
    void SendCommandLine(const QString &line, const QString &echo = QString());
    // Sends a command and waits for its reply; false (nothing sent) for an argument with CR or
    // LF or one the session's encoding cannot write, false after a time-out or stop.
    bool Exchange(const QString &command, const QString *argument, QString &reply, const QString &echo = QString());
    bool SimpleCommand(const char *procedure, const QString &command, const QString *argument, int expected,
                       int alsoExpected = 0);
    // SimpleCommand for a command whose every positive completion (2yz) means done.
    bool CompletionCommand(const char *procedure, const QString &command, const QString *argument);
    // No reply ended the operation (a time-out, a closed connection, a refusal of our own).
    void NoReplyEnded();
    // The operation failed on `where` (the first place named stays).
    void FailedOn(FtpFailedOn where);
    // Takes the first complete reply, its class and line noted; false when there is none yet.
    bool TakeReply(QString &reply);
    // TakeReply for a wait that ended with a reply or a closed control connection; throws
    // FtpPlatformError when the connection closed (or was dropped for a reply without end),
    // and FtpPlatformProtocol for a reply with a control character or without a code.
    void TakeReplyOrThrow(QString &reply);
    // Throws FtpPlatformProtocol when the reply taken last has a control character or no code.
    void CheckLastReplyOrThrow() const;
    // Throws the socket's own failure (FtpPlatformError) when the socket is in error.
    static void CheckSocketOrThrow(const CSocketObject *socket);
    // Refuses (nothing sent) an argument with CR or LF, or one the session's encoding cannot write.
    bool RefuseLineBreak(const QString &argument);
    // The reply's code: 0 for a text shorter than three characters; throws FtpPlatformError 13
    // when the three characters are no number.
    int GetResponseCode(const QString &text);

    // Runs `body`: an FtpPlatformError that the socket table maps is recorded and gives
    // `failValue`; any other is raised as FtpRaisedError from "CFtpConnection.<procedure>".
    template <typename T, typename F>
    T ErrorPath(const char *procedure, T failValue, F body)
    {
        try {
            return body();
        } catch (const FtpPlatformError &error) {
            if (ProcessWinsockError(error.number(), error.description()))
                return failValue;
            throw FtpRaisedError(error.number(), QStringLiteral("CFtpConnection.") + QLatin1String(procedure),
                                 error.description());
        }
    }
    // Records the error a reply stands for: its row of the table, or for a reply of a class
    // the command does not expect, FtpErrorUnexpectedReply with the server's text.
    bool ProcessFtpResponse(qint32 code);
    bool ProcessWinsockError(qint32 number, const QString &description);
    void SetError(qint32 code, const QString &text);
    // The named progress states, reported through StateChanged and traced (tovali.ftp.state).
    void SetState(FtpState state);

    // Connects, greets and logs in, TLS first where the policy asks: the body of Connect.
    bool OpenSession();
    int ProcessUSERCommand();
    int ProcessPASSCommand();
    // ProcessFtpResponse for USER or PASS: a reply that is neither a login's next step nor
    // 530, 532, 332 (need account) or 421 (the service closing) is a refused login.
    void RecordLoginRefusal(int code);
    bool ProcessPWDCommand();
    // TLS steps: before USER, and after the login for the data connections.
    bool NegotiateTlsOrThrow();
    int ServerOffersTls();  // 1 offered, 0 not offered, -1 no reply
    bool ProtectDataChannel();

    // FEAT, and UTF-8 names where the server lists UTF8 (RFC 2640).
    bool ProcessFEATCommand();
    void NegotiateEncoding();
    bool ServerHasFeature(const QString &feature) const;

    // A command went out: the reply it waits for may be a transfer's that was still owed.
    virtual void CommandSent() {}
    // A line opened a 426 reply while it arrived.
    virtual void AbortReplyArriving() {}

    // The session's properties.
    QString m_FtpServer;
    quint16 m_Port = 21;
    QString m_UserName;
    QString m_Password;
    TlsPolicy m_tlsPolicy = TlsPolicy::Off;
    QString m_caFile;
    // What the data connections check the server by, once the control connection's TLS stands.
    QString m_tlsPeerName;
    QList<QSslCertificate> m_tlsCa;
    bool m_dataProtected = false;    // PROT P accepted: every data connection is TLS
    bool m_askDirectoryAtLogin = true;
    QString m_CurrentDirectory;
    qint16 m_Timeout = 0;

    CSocketObject *wscControl;
    QByteArray m_transcriptTail;  // what arrived after the transcript's last whole line
    FtpControlChannel m_control;  // the control connection's text: replies, framing, encoding
    CTimeout *m_TimeoutTimer;
    QStringList m_features;

    bool m_Busy = false;
    int m_operationDepth = 0;
    bool m_stopRequested = false;
    bool m_releaseRequested = false;

    // What the last public operation ended with; the getters are views of it.
    FtpOutcome m_outcome;
    std::optional<std::pair<qint32, QString>> m_errorBeforeRefusal;

private:
    void wscControl_DataArrival(qint64 bytesTotal);

    EventWait m_wait;  // every wait of this session, nested or not
    int m_waitDepth = 0;
    qint16 m_waitTicks = 0;  // the time-out's count when the last wait ended
};
