#pragma once
// A general FTP client whose public methods block until the server has
// answered or the time-out has passed, handling events meanwhile.
//
// Ownership and re-entrancy: everything runs on the thread that created the
// object. While a method waits, signal handlers of the owner run; they may read
// properties, call CancelTransfer or BreakeConnection, and release the object
// with deleteLater(). Any other public method called during a wait returns false
// with code 60 (FtpErrorBusy). Never `delete` the object from inside one of its
// signals or while one of its methods runs: deleteLater() makes the running
// method return false (code 64) and the object is deleted after it has returned.
//
// Errors travel three ways:
// - FtpPlatformError (a socket or run-time failure) is thrown only by the socket object and by
//   the helpers named ...OrThrow (and GetResponseCode, for a code that is no number); the
//   ErrorPath of the procedure that ran them records it (LastError) when the socket table
//   knows it, and raises anything else to the caller as FtpRaisedError.
// - Socket handlers run outside any method, so nothing is thrown from them: what sending a
//   piece raises waits in m_pendingRaise, and the STOR wait throws it (TakePendingRaiseOrThrow).
// - A call refused as busy (60) sets LastError for a moment: the Operation guard gives the
//   running operation its own error back when it ends.
//
// Per public method below, "fails: N, M" lists the numbers (FtpGetLastError) a method
// records when it returns false (-1, an empty text). Every method that talks to the server
// may also fail with 58 (time-out), 64 (stopped or released), 60 (busy), a socket error
// (0 to 36), a refusal of the reply table (41 to 57, 83 to 88) or 89 (a reply of a class the
// command does not expect) and 90 (a reply that breaks the protocol); and it raises
// FtpRaisedError (never returns) for a platform failure the socket table does not know.
// LastReplyClass tells what the reply that ended the operation meant, whatever the number.

#include "CSocketObject.h"
#include "FtpControlChannel.h"
#include "FtpDataConnection.h"
#include "FtpUploadPump.h"
#include "base/EventWait.h"
#include "CTimeout.h"
#include "FtpErrors.h"
#include "FtpReply.h"
#include "FtpTransferPhase.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CFtpFiles;

class CFtpConnection : public QObject
{
    Q_OBJECT

public:
    explicit CFtpConnection(QObject *parent = nullptr);
    ~CFtpConnection() override;

    // Connection properties.
    QString FtpServer() const { return m_FtpServer; }
    void setFtpServer(const QString &value) { m_FtpServer = value; }
    quint16 Port() const { return m_Port; }
    void setPort(quint16 value) { m_Port = value; }
    QString UserName() const { return m_UserName; }
    void setUserName(const QString &value) { m_UserName = value; }
    QString Password() const { return m_Password; }
    void setPassword(const QString &value) { m_Password = value; }
    // Encoding of names on a server that does not list UTF8 in FEAT (RFC 2640): any name
    // ICU knows; GBK (code page 936) unless set. A name it cannot write is refused (66).
    QString Encoding() const { return m_control.Encoding(); }
    void setEncoding(const QString &name);
    // After Connect: the session speaks UTF-8 (FEAT listed UTF8).
    bool UsesUtf8() const { return m_control.Utf8(); }
    // After Connect: whether FEAT listed `feature` ("SIZE", "REST STREAM"; any case).
    bool ServerHasFeature(const QString &feature) const;
    bool PassiveMode() const { return m_PassiveMode; }
    void setPassiveMode(bool value) { m_PassiveMode = value; }
    qint16 Timeout() const { return m_Timeout; }
    void setTimeout(qint16 value);
    bool Busy() const { return m_Busy; }
    QString CurrentDirectory() const { return m_CurrentDirectory; }
    // Whether Connect asks for the current folder (PWD); a caller that names every path in
    // full saves the round trip. On unless set.
    bool AskDirectoryAtLogin() const { return m_askDirectoryAtLogin; }
    void setAskDirectoryAtLogin(bool value) { m_askDirectoryAtLogin = value; }
    qint32 TransferMode() const { return m_TransferMode; }
    // Sends TYPE when the value changes; the property changes only when it succeeds.
    void setTransferMode(qint32 NewValue);

    // Connects and logs in. Fails: 37 (greeting 120), 41 (421), 92 (another greeting), 93 (no
    // FTP server), 52/53/38/39/91 (login refused: LastReplyClass RefusedLogin), 70 to 72 (TLS).
    bool Connect();
    // QUIT, then both sockets closed however it ends. Fails: 59 (a transfer runs).
    bool CloseConnection();
    // Drops both connections at once and ends a running wait (64). Never fails.
    void BreakeConnection();
    // PWD. Fails (empty text): 90 for a 257 without a readable quoted name.
    QString GetCurrentDirectory();

    // CWD, CDUP, MKD, RMD, DELE, RNFR and RNTO. Fail: 61 (a line break in a name, nothing
    // sent), 66 (a name the server's encoding cannot write, nothing sent).
    bool SetCurrentDirectory(const QString &strNewDirectory);
    bool SetParentAsCurrentDirectory();
    bool CreateDirectory(const QString &strDirName);
    bool RemoveDirectory(const QString &strDirName);
    bool DeleteFile(const QString &strFileName);
    bool RenameFile(const QString &strOldFileName, const QString &strNewFileName);

    // vTransferMode 0 is ASCII (TYPE A: LF sent as CR LF, progress in local bytes), anything
    // else binary (TYPE I). A given lStartPoint sends REST and restarts the upload at that
    // offset of the local file. Fails: 61, 66, 62 (local file), 28 (restart past its end),
    // 42/84 (data connection), 43 (aborted), 80 (partial), 81 (final reply before the end).
    bool UploadFile(const QString &strLocalFileName, const QString &strRemoteFileName, qint32 vTransferMode = 0,
                    std::optional<qint64> lStartPoint = std::nullopt);
    // lStartPoint > 0 sends REST and writes the local file from that offset; otherwise an
    // existing local file is replaced, at the first byte of data (a download that fails
    // before any data leaves it as it was). ASCII type writes CR LF as LF. Whether the bytes
    // make the whole file: FtpResume::DownloadWhole; a restart point at the server's size is
    // complete without RETR. Fails: 61, 66, 62, 28, 42/84, 43, 80 (partial), 54 (no such file).
    bool DownloadFile(const QString &strFileName, const QString &strLocalFileName, qint32 vTransferMode = 0,
                      qint64 lStartPoint = 0);
    // Continues an upload where the server's copy ends: SIZE, then REST and STOR from there,
    // when CanResumeUpload and the server's file is shorter than the local one (nothing is
    // sent when it is as long); otherwise the whole file without REST. Fails as UploadFile.
    bool ContinueUpload(const QString &strLocalFileName, const QString &strRemoteFileName, qint32 vTransferMode);
    // Whether an upload can go on from the server's copy (FtpResume::UploadCanGoOn): binary
    // type, and FEAT listed REST STREAM and SIZE. The one place of that rule.
    bool CanResumeUpload(qint32 vTransferMode) const;
    // SIZE (RFC 3659): the remote file's size in bytes, or -1 (the refusal recorded).
    qint64 RemoteFileSize(const QString &strFileName);
    // ABOR for the running transfer (allowed from a handler during it). Fails: 43 and a
    // refusal of ABOR (47 to 49).
    bool CancelTransfer();
    // Lists the current remote directory; oFiles then belongs to the caller. With MLSD
    // (RFC 3659) when FEAT listed MLST and UseMlsd is on, else with LIST. Fails: 82 (longer
    // than the limit), 80 (the listing cut short).
    bool EnumFiles(CFtpFiles *&oFiles);
    bool UseMlsd() const { return m_useMlsd; }
    void setUseMlsd(bool value) { m_useMlsd = value; }

    // Explicit FTPS (AUTH TLS). Off: plain, as always. Try: TLS when FEAT lists
    // AUTH TLS, else plain. Required: no USER or PASS unless TLS stands.
    enum class TlsPolicy { Off, Try, Required };
    TlsPolicy Tls() const { return m_tlsPolicy; }
    void setTls(TlsPolicy value) { m_tlsPolicy = value; }
    // A PEM file of CA certificates trusted instead of the system's store; empty for none.
    QString CaFile() const { return m_caFile; }
    void setCaFile(const QString &path) { m_caFile = path; }
    // True while the control connection runs over TLS (data connections then do too).
    bool Encrypted() const { return wscControl->IsEncrypted(); }
    static bool ParseTlsPolicy(const QString &text, TlsPolicy *policy);

    qint32 FtpGetLastError() const { return m_LastError; }
    // What the reply that ended the last public operation meant (None when no reply ended
    // it: a time-out, a closed connection, a refusal of our own). Callers decide by this
    // (FtpReply::RefusalLasts: login, name, quota), never by the reply's text.
    FtpReplyClass LastReplyClass() const { return m_lastReplyClass; }
    QString GetFtpErrorDescription() const { return m_ErrorDescription; }
    QString GetLastServerResponse() const { return m_control.LastPiece(); }
    // True when the last failed operation failed on the data connection (reply
    // 425, or no data connection within the time-out): worth a try in the other mode.
    bool LastFailureWasDataConnection() const { return m_data.Failed(); }

signals:
    void StateChanged(int State);
    void DownloadProgress(qint64 lBytes);
    void UploadProgress(qint64 lBytes);
    void ReplyMessage(const QString &sMessage);

protected:
    bool event(QEvent *e) override;

private:
    enum class WaitEnd { Met, TimedOut, Stopped };
    // What one transfer command (STOR, RETR, LIST) does beside the shared wait for
    // its preliminary reply and then its final one.
    struct TransferCommand
    {
        QString line;
        QString echo;                // reported instead of the line when not null
        bool clearsListing = false;
        std::function<bool()> endsWait;                       // ends a wait besides a reply
        std::function<bool(WaitEnd, QString &reply)> afterWait;  // true: `reply` is final
        std::function<void()> preliminary;                    // after 150 or 125
    };
    class Operation;
    friend class Operation;

    // The component's use of the one nested wait (EventWait, woken by every socket event and
    // tick, ended by a stop or release): sleeps until `done` holds, the
    // time-out passes (58) or the object is stopped or released. The time-out counts from
    // the last complete reply or data byte; `goOn` keeps the count of the wait before
    // (a preliminary reply is no progress). An unfinished reply also times out on its own,
    // however much else arrives meanwhile.
    WaitEnd WaitFor(const std::function<bool()> &done, bool goOn = false);
    // Sends one command line (CR LF appended) and reports `echo` (the line itself when empty).
    void SendCommandLine(const QString &line, const QString &echo = QString());
    // A complete reply or data moved: the running wait's time-out counts from now.
    void NoteProgress();
    // Takes the first complete reply from the control channel, its class noted; false when there is none yet.
    bool TakeReply(QString &reply);
    // TakeReply for a wait that ended with a reply or a closed control connection; throws
    // FtpPlatformError when the connection closed (or was dropped for a reply without end),
    // and FtpPlatformProtocol for a reply with a control character or without a code.
    void TakeReplyOrThrow(QString &reply);
    // Throws the socket's own failure (FtpPlatformError) when the socket is in error.
    static void CheckSocketOrThrow(const CSocketObject *socket);
    // Throws FtpPlatformProtocol when the reply taken last has a control character or no code.
    void CheckLastReplyOrThrow() const;
    // Throws the error that sending a piece raised in a socket handler, if there is one.
    void TakePendingRaiseOrThrow();
    // The named progress states, reported through StateChanged and traced (tovali.ftp.state).
    void SetState(FtpState state);
    // The one way the transfer's phase changes; traced by name (tovali.ftp.transfer).
    void SetPhase(FtpTransferPhase phase);
    // Sends a command and waits for its reply; false (nothing sent) for an argument with CR or LF,
    // false after a time-out or stop.
    bool Exchange(const QString &command, const QString *argument, QString &reply, const QString &echo = QString());
    bool SimpleCommand(const char *procedure, const QString &command, const QString *argument, int expected,
                       int alsoExpected = 0);
    // Runs `body`: an FtpPlatformError that the socket table maps is recorded and gives
    // `failValue`; any other is raised as FtpRaisedError from "CFtpConnection.<procedure>".
    template <typename T, typename F>
    T ErrorPath(const char *procedure, T failValue, F body);
    // Refuses (nothing sent) an argument with CR or LF, or one the session's encoding cannot write.
    bool RefuseLineBreak(const QString &argument);
    bool ProcessFEATCommand();
    void NegotiateEncoding();

    // The reply's code: 0 for a text shorter than three characters; throws FtpPlatformError 13
    // when the three characters are no number.
    int GetResponseCode(const QString &text);
    // Records the error a reply stands for: its row of the table, or for a reply of a class
    // the command does not expect, FtpErrorUnexpectedReply with the server's text.
    bool ProcessFtpResponse(qint32 code);
    // ProcessFtpResponse for USER or PASS: a reply that is neither a login's next step nor
    // 530, 532, 332 (need account) or 421 (the service closing) is a refused login.
    void RecordLoginRefusal(int code);
    bool ProcessWinsockError(qint32 number, const QString &description);
    void SetError(qint32 code, const QString &text);

    void wscControl_DataArrival(qint64 bytesTotal);
    void TearDownOn426();

    int ProcessUSERCommand();
    int ProcessPASSCommand();
    bool ProcessPWDCommand();
    // TLS steps (CFtpConnectionTls.cpp): before USER, after login, before each data connection.
    bool NegotiateTlsOrThrow();
    int ServerOffersTls();  // 1 offered, 0 not offered, -1 no reply
    bool ProtectDataChannel();
    bool ProcessQUITCommand();
    bool ProcessCWDCommand(const QString &strDirectory);
    bool ProcessCDUPCommand();
    bool ProcessMKDCommand(const QString &strDirectory);
    bool ProcessRMDCommand(const QString &strDirectory);
    bool ProcessDELECommand(const QString &strFileName);
    bool ProcessRNFRCommand(const QString &strFileName);
    bool ProcessRNTOCommand(const QString &strFileName);

    bool SetUpDataConnection();
    bool ControlIsIPv6() const;
    bool ProcessPASVCommand();
    bool MakePassiveDataConnection(const QString &reply);
    bool ProcessPORTCommand();
    void wscData_ConnectionRequest(int requestID);
    void wscData_DataArrival(qint64 bytesTotal);
    void wscData_SendProgress(qint64 bytesSent, qint64 bytesRemaining);
    void wscData_SendComplete();
    void wscData_FileSendFailed();
    // True once the data connection stands; a TLS data connection also needs its
    // handshake done unless `handshakeDone` is false (the server may hold it until the transfer command).
    // False after a time-out or stop; throws FtpPlatformError when the connection failed or closed.
    bool WaitForDataConnectedOrThrow(bool handshakeDone = true);

    bool ProcessTYPECommand(qint32 vTransferMode);
    // TYPE, and TransferMode set when it succeeds.
    bool ChangeTransferType(qint32 vTransferMode);
    // ChangeTransferType unless the session's type is known to be `vTransferMode` already.
    bool TransferTypeIfNeeded(qint32 vTransferMode);
    qint64 ProcessSIZECommand(const QString &strFileName, bool recordRefusal);
    bool ProcessRESTCommand(qint64 lStartPoint);
    // Refuses (nothing sent) a restart point past the local file's end: a resumed download
    // would leave a hole of zeros, a resumed upload has nothing there to send.
    bool RefuseRestartPastEnd(qint64 lStartPoint, qint64 localSize);
    // The data connection set up (PASV or PORT), then REST when a restart point is given;
    // a refused REST drops the data connection again.
    bool OpenDataConnection(std::optional<qint64> restartAt = std::nullopt);

    // Transfers. Each runs in a TransferScope that ends it the same way on every way out.
    class TransferScope;
    bool UploadFileBody(const QString &strLocalFileName, const QString &strRemoteFileName, qint32 vTransferMode,
                        std::optional<qint64> lStartPoint);
    bool ProcessSTORCommand(const QString &strRemoteFileName, qint64 lStartPoint);
    // The upload in pieces. UploadData, the error path around each step, starts the upload
    // at the STOR preliminary reply and sends each next piece from the send-complete handler.
    void UploadData(qint64 lStartPoint);
    // Opens the local file at the start point, counts its blocks, and sends the first piece
    // once the data connection stands.
    bool StartUpload(qint64 lStartPoint);
    // The next whole block, then the tail, then the end.
    bool SendNextPiece();
    // Sends the piece the pump read last (`size` local bytes); an empty piece finishes the upload.
    void SendPiece(qint64 size);
    // Our side ended after the last piece: the server's end then tells whether the file got there.
    void FinishUpload();
    bool ProcessRETRCommand(const QString &strFileName, qint64 lStartPoint);
    // A download's data connection ended cleanly and `received` bytes after the restart point
    // make the whole file by DownloadSizeAgrees; otherwise the failure recorded.
    bool DownloadEndedWhole(qint64 received, qint64 serverSize, qint64 announced);
    // Records the data connection's TLS failure, if that is how it ended; true when it was.
    bool NoteDataTlsFailure();
    bool OpenDownloadFile();
    // The local file failed the transfer (`action`: open, read or write): recorded where it
    // happens, and again at the end over whatever the server answered meanwhile.
    void SetLocalFileError(const char *action);
    // SetLocalFileError, and the upload stops: nothing more is sent. Returns false.
    bool StopUploadOnLocalFile(const char *action);
    bool ProcessABORCommand();
    bool ProcessLISTCommand();
    bool ProcessMLSDCommand();
    bool ServerListsMlst() const;
    bool TransferReplies(const char *procedure, const TransferCommand &command);
    bool IsLocalFile(const QString &path) const;
    void ClearTransferState();
    // Drops the data connection: an upload's with a reset, so that the server records an
    // incomplete file rather than a complete (short) one.
    void DropDataConnection(bool upload);
    // Ends the transfer in progress, if any, at once, from outside its method (a cancel, a
    // break, a 426): its state cleared and its data connection dropped.
    void DropTransfer();
    bool DataSocketDone() const;
    void NoteTransferTimeout(WaitEnd end);

    // Writes `count` bytes that arrived to the local file, converted in ASCII type.
    bool WriteDownloaded(const char *data, qint64 count);

    // Properties.
    QString m_UserName;
    QString m_Password;
    QString m_FtpServer;
    QString m_CurrentDirectory;
    bool m_PassiveMode = false;
    bool m_askDirectoryAtLogin = true;
    bool m_Busy = false;
    qint16 m_Timeout = 0;
    qint32 m_TransferMode = 0;
    quint16 m_Port = 21;
    QStringList m_features;
    bool m_useMlsd = true;

    qint32 m_LastError = 0;
    QString m_ErrorDescription;
    QByteArray m_ListingBuffer;
    QString m_LocalFilePath;
    QFile m_LocalFile;  // a download's
    FtpUploadPump m_pump;  // an upload's local file and pieces
    bool m_Downloading = false;
    qint64 m_BytesReceived = 0;
    bool m_Uploading = false;
    qint64 m_BytesSent = 0;
    CTimeout *m_TimeoutTimer;
    FtpControlChannel m_control;  // the control connection's text: replies, framing, encoding
    bool m_LocalFileOpen = false;
    CSocketObject *wscControl;
    FtpDataConnection m_data;  // the data connection: its socket, ports, protection, failure

    QByteArray m_piece;        // download buffer
    qint64 m_downloadStartPoint = 0;
    bool m_localFileFailed = false;


    int m_operationDepth = 0;
    FtpReplyClass m_lastReplyClass = FtpReplyClass::None;  // of the reply that ended the last operation
    EventWait m_wait;  // every wait of this connection, nested or not
    int m_waitDepth = 0;
    qint16 m_waitTicks = 0;  // the time-out's count when the last wait ended
    FtpTransferPhase m_phase = FtpTransferPhase::None;  // changed only through SetPhase
    bool m_typeKnown = false;          // TYPE sent in this session
    std::optional<std::pair<qint32, QString>> m_errorBeforeRefusal;
    bool m_stopRequested = false;
    bool m_releaseRequested = false;
    std::optional<FtpRaisedError> m_pendingRaise;

    TlsPolicy m_tlsPolicy = TlsPolicy::Off;
    QString m_caFile;
    QString m_transferFinalReply;     // the last transfer command's final reply
    qint64 m_announcedSize = -1;  // the size its preliminary reply named, or -1
    bool m_listingTooLong = false;
    bool m_asciiHeldCr = false;       // ASCII download: a CR waits for the next byte
};
