#include "FtpSession.h"
#include "FtpStateNames.h"

#include <QEvent>
#include <iterator>
#include <limits>

Q_LOGGING_CATEGORY(lcFtpState, "tovali.ftp.state", QtWarningMsg)

namespace {

// Seconds without traffic before the control connection is probed, so that a router keeps
// it open during a long transfer and a dead link is noticed.
constexpr int KeepAliveIdleSeconds = 60;

const QString AnonymousPassword = QStringLiteral("guest@example.com");

}  // namespace

FtpSession::Operation::Operation(FtpSession *session, bool allowedDuringAnother) : m_session(session)
{
    if (session->m_releaseRequested) {
        m_refused = true;
        session->SetError(FtpErrorStopped, QStringLiteral("The connection is being released."));
        return;
    }
    if (session->m_operationDepth > 0 && !allowedDuringAnother) {
        m_refused = true;
        // The running operation gets its own error back when it ends (unless it records another).
        if (!session->m_errorBeforeRefusal)
            session->m_errorBeforeRefusal = std::make_pair(session->m_outcome.error, session->m_outcome.description);
        session->SetError(FtpErrorBusy, QStringLiteral("Another operation is running on this connection."));
        return;
    }
    if (session->m_operationDepth == 0) {
        session->m_stopRequested = false;
        // A new operation's outcome; the last error number and text stay until another is recorded.
        session->m_outcome.where = FtpFailedOn::Nothing;
        session->m_outcome.bytesMoved = -1;
        session->NoReplyEnded();
    }
    ++session->m_operationDepth;
    m_wasBusy = session->m_Busy;
    session->m_Busy = true;
}

FtpSession::Operation::~Operation()
{
    if (m_refused)
        return;
    FtpSession *s = m_session;
    --s->m_operationDepth;
    s->m_Busy = s->m_operationDepth > 0 ? m_wasBusy : false;
    if (s->m_operationDepth == 0) {
        s->m_stopRequested = false;
        if (s->m_errorBeforeRefusal && s->m_outcome.error == FtpErrorBusy) {
            s->m_outcome.error = s->m_errorBeforeRefusal->first;
            s->m_outcome.description = s->m_errorBeforeRefusal->second;
        }
        s->m_errorBeforeRefusal.reset();
        if (s->m_releaseRequested)
            s->deleteLater();  // the release asked for during the wait, now that nothing runs
    }
}

FtpSession::FtpSession(QObject *parent)
    : QObject(parent), wscControl(new CSocketObject(this)), m_TimeoutTimer(new CTimeout(this))
{
    WatchSocket(wscControl);
    connect(m_TimeoutTimer, &CTimeout::Ticked, this, [this] { m_wait.recheck(); });
    connect(wscControl, &CSocketObject::DataArrival, this, &FtpSession::wscControl_DataArrival);
}

FtpSession::~FtpSession()
{
    wscControl->disconnect(this);
    wscControl->Abort();
    m_TimeoutTimer->StopTimer();
}

void FtpSession::WatchSocket(CSocketObject *socket)
{
    // Whatever a socket says may end the wait under way. A piece sent is not among them: no
    // wait ends on it, and waking one per 4096-byte piece (the loop quit, its timer set again)
    // cost more CPU than the TLS itself; a handler of sent pieces that changes what a wait
    // looks at wakes it itself (WakeWaits).
    const auto recheck = [this] { m_wait.recheck(); };
    connect(socket, &CSocketObject::DataArrival, this, recheck);
    connect(socket, &CSocketObject::ConnectionRequest, this, recheck);
    connect(socket, &CSocketObject::Error, this, recheck);
    connect(socket, &CSocketObject::StateChanged, this, recheck);
    connect(socket, &CSocketObject::FileSendFailed, this, recheck);
}

void FtpSession::WakeWaits()
{
    m_wait.recheck();
}

bool FtpSession::event(QEvent *e)
{
    if (e->type() == QEvent::DeferredDelete && m_operationDepth > 0) {
        // Released from a handler during a wait: the running method returns
        // first, then the object deletes itself.
        m_releaseRequested = true;
        m_wait.recheck();
        return true;
    }
    return QObject::event(e);
}

void FtpSession::StopWaits()
{
    m_TimeoutTimer->StopTimer();
    if (m_operationDepth > 0) {
        m_stopRequested = true;
        m_wait.recheck();
    }
}

bool FtpSession::ControlEnded() const
{
    const CSocketObject::State state = wscControl->state();
    return state == CSocketObject::sckClosing || state == CSocketObject::sckClosed || state == CSocketObject::sckError;
}

FtpSession::WaitEnd FtpSession::WaitFor(const std::function<bool()> &done, bool goOn)
{
    ++m_waitDepth;
    if (goOn)
        m_TimeoutTimer->ContinueFrom(m_waitTicks);
    else
        m_TimeoutTimer->StartTimer();
    const qint64 limitMs = (qint64(m_Timeout) + 1) * 1000;
    WaitEnd end = WaitEnd::TimedOut;
    const auto settled = [&] {
        if (m_releaseRequested || m_stopRequested) {
            end = WaitEnd::Stopped;
            return true;
        }
        if (done()) {
            end = WaitEnd::Met;
            return true;
        }
        // The timer's tick count, and a reply whose pieces keep coming without its end (no
        // progress either); the wait's own clock counts across waits that go on, which ticks cannot.
        if (m_TimeoutTimer->Timeout() || m_control.UnfinishedLongerThan(limitMs)) {
            end = WaitEnd::TimedOut;
            return true;
        }
        return false;
    };
    // Sleeps until a socket event, a tick of the time-out timer or a stop wakes it.
    const EventWait::End waited =
        m_wait.until(settled, qint32(qMin<qint64>(limitMs, std::numeric_limits<qint32>::max())),
                     goOn ? EventWait::From::LastProgress : EventWait::From::Start);
    if (waited == EventWait::End::Stopped || waited == EventWait::End::Interrupted)
        end = WaitEnd::Stopped;
    if (end == WaitEnd::Stopped) {
        SetError(FtpErrorStopped, QStringLiteral("The operation was stopped."));
        NoReplyEnded();
    } else if (end == WaitEnd::TimedOut) {
        m_outcome.error = FtpErrorTimeout;
        NoReplyEnded();
    }
    m_waitTicks = m_TimeoutTimer->Ticks();
    m_TimeoutTimer->StopTimer();
    --m_waitDepth;
    if (m_waitDepth > 0) {
        m_TimeoutTimer->StartTimer();  // the enclosing wait's time-out, counted from zero again
        m_wait.progressed();
    }
    return end;
}

void FtpSession::NoteProgress()
{
    m_TimeoutTimer->Reset();
    m_wait.progressed();
}

void FtpSession::SendCommandLine(const QString &line, const QString &echo)
{
    wscControl->SendData(m_control.Encode(line) + "\r\n");
    emit ReplyMessage(echo.isNull() ? line + QStringLiteral("\r\n") : echo);
}

bool FtpSession::TakeReply(QString &reply)
{
    if (!m_control.TakeReply(reply, &m_outcome.replyClass))
        return false;
    m_outcome.replyLine = m_control.LastTakenLine();
    return true;
}

void FtpSession::NoReplyEnded()
{
    m_outcome.replyClass = FtpReplyClass::None;
    m_outcome.replyLine.clear();
}

void FtpSession::FailedOn(FtpFailedOn where)
{
    if (m_outcome.where == FtpFailedOn::Nothing || m_outcome.where == FtpFailedOn::Control)
        m_outcome.where = where;
}

void FtpSession::TakeReplyOrThrow(QString &reply)
{
    // The wait ended without a reply only because the control connection is gone.
    if (!TakeReply(reply)) {
        NoReplyEnded();
        if (m_control.TooLong())
            throw FtpPlatformError(FtpPlatformTooLong, QStringLiteral("The server's reply is longer than %1 bytes (or a "
                                                                      "line longer than %2); the connection was closed.")
                                                           .arg(FtpControlChannel::MaxReply)
                                                           .arg(FtpControlChannel::MaxReplyLine));
        throw FtpPlatformError(10053, QStringLiteral("The server closed the control connection."));
    }
    CheckLastReplyOrThrow();
}

void FtpSession::CheckLastReplyOrThrow() const
{
    if (m_control.LastTakenFault() == FtpReply::ReplyFault::ControlCharacter)
        throw FtpPlatformError(FtpPlatformProtocol,
                               QStringLiteral("Protocol error: a control character in the server's reply: %1")
                                   .arg(m_control.LastTakenLine()));
    if (m_control.LastTakenFault() == FtpReply::ReplyFault::NoCode)
        throw FtpPlatformError(FtpPlatformProtocol,
                               QStringLiteral("Protocol error: the server's reply has no three-digit code: %1")
                                   .arg(m_control.LastTakenLine()));
}

void FtpSession::CheckSocketOrThrow(const CSocketObject *socket)
{
    if (socket->state() == CSocketObject::sckError)
        throw FtpPlatformError(socket->LastErrorNumber(), socket->LastErrorDescription());
}

void FtpSession::SetState(FtpState state)
{
    const char *name = FtpStateNames::Text(state);
    qCDebug(lcFtpState, "%s", name ? name : "?");
    emit StateChanged(state);
}

bool FtpSession::RefuseLineBreak(const QString &argument)
{
    if (FtpReply::ContainsLineBreak(argument)) {
        SetError(FtpErrorLineBreak, QStringLiteral("A command argument contains a line break (CR or LF); nothing was sent."));
        return true;
    }
    if (!m_control.CanWrite(argument)) {
        SetError(FtpErrorUnencodableName,
                 QStringLiteral("\"%1\" cannot be written in the server's encoding (%2); nothing was sent.")
                     .arg(argument, m_control.Encoding()));
        return true;
    }
    return false;
}

bool FtpSession::ServerHasFeature(const QString &feature) const
{
    return m_features.contains(feature.toUpper());
}

bool FtpSession::ProcessFEATCommand()
{
    return ErrorPath("ProcessFEATCommand", false, [&] {
        m_features.clear();
        QString reply;
        if (!Exchange(QStringLiteral("FEAT"), nullptr, reply))
            return false;
        // A refused FEAT is no failure: the server simply has no extensions to list.
        if (GetResponseCode(reply) != 211)
            return false;
        m_features = FtpReply::FeatureLines(reply);
        return true;
    });
}

void FtpSession::NegotiateEncoding()
{
    // RFC 2640: a server that lists UTF8 takes UTF-8 names; any other speaks the legacy
    // code page named by Encoding.
    ProcessFEATCommand();
    if (!ServerHasFeature(QStringLiteral("UTF8"))) {
        m_control.SetUtf8(false);
        return;
    }
    ErrorPath("ProcessOPTSCommand", false, [&] {
        QString reply;
        const QString argument = QStringLiteral("UTF8 ON");
        return Exchange(QStringLiteral("OPTS"), &argument, reply);
    });
}

bool FtpSession::Exchange(const QString &command, const QString *argument, QString &reply, const QString &echo)
{
    reply.clear();
    if (argument && RefuseLineBreak(*argument))
        return false;
    const QString line = argument ? command + QLatin1Char(' ') + *argument : command;
    // A reply that came on its own before the server closed the connection (an
    // unsolicited 421) answers this command: there is nobody left to send it to.
    if (!(wscControl->state() == CSocketObject::sckClosing && m_control.ReplyWaiting()))
        SendCommandLine(line, echo);
    // A transfer reply still owed after a time-out is, as ever, taken by the next command.
    CommandSent();
    const WaitEnd end = WaitFor([this] { return m_control.ReplyWaiting() || ControlEnded(); });
    if (end != WaitEnd::Met)
        return false;
    TakeReplyOrThrow(reply);
    return true;
}

bool FtpSession::SimpleCommand(const char *procedure, const QString &command, const QString *argument,
                                   int expected, int alsoExpected)
{
    return ErrorPath(procedure, false, [&] {
        QString reply;
        if (!Exchange(command, argument, reply))
            return false;
        const int code = GetResponseCode(reply);
        if (code == expected || (alsoExpected != 0 && code == alsoExpected))
            return true;
        ProcessFtpResponse(code);
        return false;
    });
}

bool FtpSession::CompletionCommand(const char *procedure, const QString &command, const QString *argument)
{
    return ErrorPath(procedure, false, [&] {
        QString reply;
        if (!Exchange(command, argument, reply))
            return false;
        const int code = GetResponseCode(reply);
        if (FtpReply::ClassOfReply(code) == FtpReplyClass::Completion)
            return true;
        ProcessFtpResponse(code);
        return false;
    });
}

int FtpSession::GetResponseCode(const QString &text)
{
    if (text.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw FtpPlatformError(13, FtpErrors::PlatformErrorText(13));
        code = code * 10 + (c.unicode() - '0');
    }
    return code;
}

bool FtpSession::ProcessFtpResponse(qint32 code)
{
    static const int known[] = {110, 120, 125, 150, 200, 202, 211, 212, 213, 214,
                                215, 220, 221, 225, 226, 227, 230, 250, 257};
    bool positive = false;
    for (int k : known) {
        if (k == code)
            positive = true;
    }
    qint32 component = -1;
    const QString text = positive ? QString() : FtpErrors::TextForReplyCode(code, &component);
    if (component < 0) {
        // No reply at all (a time-out) leaves its own error; any other reply is one this
        // command did not expect: its code and text say what happened.
        if (code > 0)
            SetError(FtpErrorUnexpectedReply, QStringLiteral("Unexpected reply: %1").arg(m_control.LastTakenLine()));
        return positive;
    }
    FailedOn(code == 425 ? FtpFailedOn::Data : FtpFailedOn::Control);
    m_outcome.error = component;
    // A refusal outside the classic table says why in the server's own words.
    const QString serverText = m_control.LastTakenReply().simplified();
    if (FtpErrors::CodeStoresServerText(component) && serverText.startsWith(QString::number(code)))
        m_outcome.description = serverText;
    else if (!text.isEmpty())
        m_outcome.description = text;
    return true;
}

bool FtpSession::ProcessWinsockError(qint32 number, const QString &description)
{
    m_outcome.description = description;
    const qint32 code = FtpErrors::ComponentCodeForPlatformError(number);
    if (code < 0)
        return false;
    m_outcome.error = code;
    if (code == FtpErrorTlsCertificate || code == FtpErrorTls)
        FailedOn(FtpFailedOn::Tls);
    return true;
}

void FtpSession::SetError(qint32 code, const QString &text)
{
    m_outcome.error = code;
    m_outcome.description = text;
    if (code == FtpErrorTlsRefused)
        FailedOn(FtpFailedOn::Tls);
    else if (code == FtpErrorLocalFile)
        FailedOn(FtpFailedOn::Local);
}

void FtpSession::wscControl_DataArrival(qint64 /*bytesTotal*/)
{
    const QByteArray piece = wscControl->GetData();
    const FtpControlChannel::Arrival arrival = m_control.Arrive(piece);
    if (arrival.tooLong) {
        wscControl->Abort();
        return;
    }
    if (arrival.finalReplyDone)
        NoteProgress();
    if (arrival.abortReplyOpened)
        AbortReplyArriving();
    // The transcript in whole lines, however the pieces fall.
    m_transcriptTail += piece;
    const qsizetype end = m_transcriptTail.lastIndexOf('\n') + 1;
    if (end > 0) {
        QByteArray lines = m_transcriptTail.left(end);
        m_transcriptTail.remove(0, end);
        lines.chop(lines.endsWith("\r\n") ? 2 : 1);
        emit ReplyMessage(m_control.Decode(lines) + QStringLiteral("\r\n"));
    }
}

// ---------------------------------------------------------------------------
// Connection and login

bool FtpSession::OpenSession()
{
    m_control.Reset();
    m_transcriptTail.clear();
    // UTF-8 (the login names are plain) until FEAT has been asked.
    m_control.SetUtf8(true);
    m_features.clear();
    m_dataProtected = false;
    m_control.ClearTooLong();
    if (m_FtpServer.isEmpty())
        return false;

    bool loggedIn = false;
    const bool result = ErrorPath("Connect", false, [&] {
        wscControl->Close();
        wscControl->setLocalPort(0);
        wscControl->setTlsMode(m_tlsPolicy == TlsPolicy::Off ? CSocketObject::TlsMode::Off
                                                             : CSocketObject::TlsMode::OnRequest);
        wscControl->Connect(m_FtpServer, m_Port);

        int reported = -1;
        auto report = [&](FtpState state) {
            if (state != reported) {
                reported = state;
                SetState(state);
            }
        };
        WaitEnd end = WaitFor([&] {
            switch (wscControl->state()) {
            case CSocketObject::sckResolvingHost:
                report(FtpStateResolvingHost);
                return false;
            case CSocketObject::sckHostResolved:
                report(FtpStateHostResolved);
                return false;
            case CSocketObject::sckConnected:
            case CSocketObject::sckClosing:
            case CSocketObject::sckError:
                return true;
            default:
                return false;
            }
        });
        if (end != WaitEnd::Met)
            return false;
        // A failed attempt (refused, no such host, unreachable) ends Connect at once.
        CheckSocketOrThrow(wscControl);

        SetState(FtpStateConnected);
        wscControl->SetKeepAlive(KeepAliveIdleSeconds);
        end = WaitFor([this] { return m_control.ReplyWaiting() || ControlEnded(); });
        if (end != WaitEnd::Met)
            return false;
        QString greeting;
        if (!TakeReply(greeting))
            TakeReplyOrThrow(greeting);  // the connection closed without a word
        // Whatever answers first in words that are no FTP reply is not the server we want.
        if (m_control.LastTakenFault() == FtpReply::ReplyFault::NoCode) {
            SetError(FtpErrorNotFtpServer, QStringLiteral("not an FTP server: %1").arg(m_control.LastTakenLine()));
            return false;
        }
        CheckLastReplyOrThrow();
        int code = GetResponseCode(greeting);
        // 120: the service is ready shortly; its 220 follows within the time-out (a preliminary
        // reply is no progress, so the time-out keeps counting).
        while (code == 120) {
            end = WaitFor([this] { return m_control.ReplyWaiting() || ControlEnded(); }, true);
            if (end == WaitEnd::TimedOut)
                m_outcome.error = FtpErrorServiceNotReady;  // the server said why: not ready yet
            if (end != WaitEnd::Met)
                return false;
            TakeReplyOrThrow(greeting);
            code = GetResponseCode(greeting);
        }
        // 230 greets a session that is logged in already (RFC 959 lists it): no USER follows.
        if (code == 230 && NegotiateTlsOrThrow()) {
            loggedIn = true;
        } else if (code == 220 && NegotiateTlsOrThrow()) {
            const int user = ProcessUSERCommand();
            if (user == 230)
                loggedIn = true;
            else if (user == 331)
                loggedIn = ProcessPASSCommand() == 230;
        }
        if (loggedIn) {
            loggedIn = ProtectDataChannel();
            if (loggedIn) {
                NegotiateEncoding();
                if (m_askDirectoryAtLogin)
                    ProcessPWDCommand();
            }
        } else if (code == 220 || code == 230) {
            // the login or TLS failed: its error is recorded
        } else if (code == 421) {
            SetError(FtpErrorServiceNotAvailable, m_control.LastTakenLine());
        } else {
            SetError(FtpErrorGreetingRefused, QStringLiteral("The server refused the session: %1").arg(m_control.LastTakenLine()));
        }
        if (loggedIn)
            SetState(FtpStateLoggedIn);
        return loggedIn;
    });
    return result || loggedIn;
}

int FtpSession::ProcessUSERCommand()
{
    SetState(FtpStateAuthenticating);
    if (m_UserName.isEmpty())
        m_UserName = QStringLiteral("anonymous");
    if (m_Password.isEmpty() && m_UserName == QLatin1String("anonymous"))
        m_Password = AnonymousPassword;
    return ErrorPath("ProcessUSERCommand", 0, [&] {
        QString reply;
        if (!Exchange(QStringLiteral("USER"), &m_UserName, reply))
            return 0;
        const int code = GetResponseCode(reply);
        if (code == 331)
            return code;
        // Any positive completion: the login stands without a password (RFC 959 lists 230;
        // servers answer 200 or 232 as well).
        if (FtpReply::ClassOfReply(code) == FtpReplyClass::Completion)
            return 230;
        RecordLoginRefusal(code);
        return 0;
    });
}

void FtpSession::RecordLoginRefusal(int code)
{
    ProcessFtpResponse(code);
    // A service closing (421) is no verdict on the login; anything else refuses it.
    if (code != 421)
        m_outcome.replyClass = FtpReplyClass::RefusedLogin;
    // These say what is missing; everything else records the server's words.
    if (code == 530 || code == 532 || code == 332 || code == 331 || code == 421)
        return;
    SetError(FtpErrorLoginRefused, QStringLiteral("Login refused: %1").arg(m_control.LastTakenLine()));
}

int FtpSession::ProcessPASSCommand()
{
    return ErrorPath("ProcessPASSCommand", 0, [&] {
        QString reply;
        // The password never reaches the transcript.
        if (!Exchange(QStringLiteral("PASS"), &m_Password, reply, QStringLiteral("PASS **********\r\n")))
            return 0;
        const int code = GetResponseCode(reply);
        // 202: a password is superfluous here (RFC 959), the login stands.
        if (code == 230 || code == 202)
            return 230;
        RecordLoginRefusal(code);
        return code;
    });
}

bool FtpSession::ProcessPWDCommand()
{
    return ErrorPath("ProcessPWDCommand", false, [&] {
        QString reply;
        if (!Exchange(QStringLiteral("PWD"), nullptr, reply))
            return false;
        const int code = GetResponseCode(reply);
        if (code != 257) {
            ProcessFtpResponse(code);
            return false;
        }
        QString directory;
        if (!FtpReply::ParseQuotedDirectory(reply, &directory)) {
            m_outcome.replyClass = FtpReplyClass::Protocol;
            SetError(FtpErrorProtocol, QStringLiteral("Protocol error: the reply to PWD names no quoted folder: %1")
                                           .arg(m_control.LastTakenLine()));
            return false;
        }
        m_CurrentDirectory = directory;
        return true;
    });
}

// ---------------------------------------------------------------------------
// Explicit FTPS (RFC 4217): AUTH TLS before the login, PBSZ and PROT after it, and TLS on
// every data connection that follows.

int FtpSession::ServerOffersTls()
{
    QString reply;
    if (!Exchange(QStringLiteral("FEAT"), nullptr, reply))
        return -1;
    return GetResponseCode(reply) == 211 && FtpReply::FeaturesOfferAuthTls(reply) ? 1 : 0;
}

// True when the login may go on: over TLS, or in plain text where the policy allows it.
// Throws FtpPlatformError (mapped to 70 or 71) when the handshake fails.
bool FtpSession::NegotiateTlsOrThrow()
{
    m_dataProtected = false;
    if (m_tlsPolicy == TlsPolicy::Off)
        return true;
    if (!CSocketObject::TlsSupported())
        throw FtpPlatformError(CSocketObject::ErrorTlsHandshake, QStringLiteral("TLS is not available on this system."));
    if (m_tlsPolicy == TlsPolicy::Try) {
        const int offered = ServerOffersTls();
        if (offered <= 0)
            return offered == 0;  // no reply at all: the time-out (58) ends Connect
    }

    QList<QSslCertificate> extraCa;
    if (!m_caFile.isEmpty()) {
        QString why;
        extraCa = CSocketObject::LoadCaFile(m_caFile, &why);
        if (extraCa.isEmpty())
            throw FtpPlatformError(CSocketObject::ErrorTlsHandshake, why);
    }

    const QString mechanism = QStringLiteral("TLS");
    QString reply;
    if (!Exchange(QStringLiteral("AUTH"), &mechanism, reply))
        return false;
    if (GetResponseCode(reply) != 234) {
        // Refused: the password must not follow in clear text.
        SetError(FtpErrorTlsRefused,
                 QStringLiteral("The server refused AUTH TLS (%1); the login was not sent.").arg(reply.trimmed()));
        wscControl->Close();
        return false;
    }
    wscControl->setTlsPeerName(m_FtpServer);
    wscControl->setTlsCaCertificates(extraCa);
    wscControl->setTlsSession(QByteArray());
    m_tlsPeerName = m_FtpServer;
    m_tlsCa = extraCa;
    wscControl->StartTls();
    const WaitEnd end = WaitFor([this] { return wscControl->state() != CSocketObject::sckNegotiating; });
    if (end != WaitEnd::Met) {
        wscControl->Abort();
        return false;
    }
    CheckSocketOrThrow(wscControl);
    if (!wscControl->IsEncrypted())
        throw FtpPlatformError(CSocketObject::ErrorTlsHandshake,
                               QStringLiteral("The server closed the connection during the TLS handshake."));
    // Nothing sent in clear after the 234 may count as a reply over TLS.
    m_control.Reset();
    return true;
}

// After the login over TLS: data connections protected too, or the connection fails.
bool FtpSession::ProtectDataChannel()
{
    if (!wscControl->IsEncrypted())
        return true;
    const QString zero = QStringLiteral("0");
    const QString protect = QStringLiteral("P");
    if (!SimpleCommand("ProcessPBSZCommand", QStringLiteral("PBSZ"), &zero, 200))
        return false;
    if (!SimpleCommand("ProcessPROTCommand", QStringLiteral("PROT"), &protect, 200))
        return false;
    m_dataProtected = true;
    return true;
}
