#pragma once
// A general FTP client whose public methods block until the server has
// answered or the time-out has passed, handling events meanwhile.
//
// Its pieces: FtpSession (connect, log in, the command exchange and its wait, the error record)
// over FtpControlChannel (reply framing, encoding); FtpDataConnection (PASV, EPSV, PORT, EPRT);
// FtpUploadPump and FtpDownloadSink (the local side of a transfer). This class holds the
// public interface, the commands, and the transfers with their phase.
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
// LastReplyClass tells what the reply that ended the operation meant, whatever the number;
// LastOutcome gives the whole of what the operation ended with (FtpOutcome.h).

#include "FtpDataConnection.h"
#include "FtpDownloadSink.h"
#include "FtpSession.h"
#include "FtpTransferPhase.h"
#include "FtpUploadPump.h"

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

class CFtpConnection : public FtpSession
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
    using FtpSession::ServerHasFeature;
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

    // Connects and logs in (a 230 greeting: logged in already; a 120 greeting: its 220 awaited).
    // Fails: 37 (greeting 120 and no 220 within the time-out), 41 (421), 92 (another greeting),
    // 93 (no FTP server), 52/53/38/39/91 (login refused: LastReplyClass RefusedLogin), 70 to 72 (TLS).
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

    // Explicit FTPS (AUTH TLS), FtpSession::TlsPolicy. Off: plain, as always. Try: TLS when
    // FEAT lists AUTH TLS, else plain. Required: no USER or PASS unless TLS stands.
    using TlsPolicy = FtpSession::TlsPolicy;
    TlsPolicy Tls() const { return m_tlsPolicy; }
    void setTls(TlsPolicy value) { m_tlsPolicy = value; }
    // A PEM file of CA certificates trusted instead of the system's store; empty for none.
    QString CaFile() const { return m_caFile; }
    void setCaFile(const QString &path) { m_caFile = path; }
    // True while the control connection runs over TLS (data connections then do too).
    bool Encrypted() const { return wscControl->IsEncrypted(); }
    static bool ParseTlsPolicy(const QString &text, TlsPolicy *policy);

    // What the last public operation ended with (FtpOutcome: who fills each field); the four
    // getters below are views of it.
    const FtpOutcome &LastOutcome() const { return m_outcome; }
    qint32 FtpGetLastError() const { return m_outcome.error; }
    // What the reply that ended the last public operation meant (None when no reply ended
    // it: a time-out, a closed connection, a refusal of our own). Callers decide by this
    // (FtpReply::RefusalLasts: login, name, quota), never by the reply's text.
    FtpReplyClass LastReplyClass() const { return m_outcome.replyClass; }
    QString GetFtpErrorDescription() const { return m_outcome.description; }
    QString GetLastServerResponse() const { return m_control.LastPiece(); }
    // True when the last failed operation failed on the data connection (reply
    // 425, or no data connection within the time-out): worth a try in the other mode.
    bool LastFailureWasDataConnection() const { return m_outcome.where == FtpFailedOn::Data; }

signals:
    // StateChanged(int) and ReplyMessage(QString) come from the session.
    void DownloadProgress(qint64 lBytes);
    void UploadProgress(qint64 lBytes);

private:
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
    // Throws the error that sending a piece raised in a socket handler, if there is one.
    void TakePendingRaiseOrThrow();
    // The one way the transfer's record changes (its phase; with `kind`, what runs too);
    // traced by name (tovali.ftp.transfer).
    void SetPhase(FtpTransferPhase phase);
    void SetPhase(FtpTransferKind kind, FtpTransferPhase phase);
    // Views of the record: a download or an upload whose data still moves (an upload until its
    // last piece went out or it stopped); the next piece of an upload is due.
    bool TransferRunning() const;
    bool PiecesOwed() const;
    void CommandSent() override;
    void AbortReplyArriving() override;
    void TearDownOn426();

    bool ProcessQUITCommand();
    bool ProcessCWDCommand(const QString &strDirectory);
    bool ProcessCDUPCommand();
    bool ProcessMKDCommand(const QString &strDirectory);
    bool ProcessRMDCommand(const QString &strDirectory);
    bool ProcessDELECommand(const QString &strFileName);
    bool ProcessRNFRCommand(const QString &strFileName);
    bool ProcessRNTOCommand(const QString &strFileName);

    void wscData_DataArrival(qint64 bytesTotal);
    void wscData_SendProgress(qint64 bytesSent, qint64 bytesRemaining);
    // The one progress of an upload: the bytes the server's side has (handed to the socket, less
    // what it has not sent yet; in ASCII type the local bytes handed over), each figure once.
    void ReportUploaded(qint64 bytes);
    void wscData_SendComplete();
    void wscData_FileSendFailed();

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
    // The upload in pieces: each step of the pump in the error path, the first at the STOR
    // preliminary reply, each next one from the send-complete handler.
    void UploadData(qint64 lStartPoint);
    bool ProcessRETRCommand(const QString &strFileName, qint64 lStartPoint);
    // A download's data connection ended cleanly and `received` bytes after the restart point
    // make the whole file by DownloadSizeAgrees; otherwise the failure recorded.
    bool DownloadEndedWhole(qint64 received, qint64 serverSize, qint64 announced);
    // Records the data connection's TLS failure, if that is how it ended; true when it was.
    bool NoteDataTlsFailure();
    // The download's local file, at its first byte; a failure recorded and the data connection dropped.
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
    // The one end of every transfer (its scope's, a cancel's, a break's, a 426's): its state
    // cleared; with `dropData` its data connection dropped, an upload's with a reset, so that
    // the server records an incomplete file rather than a complete (short) one.
    void EndTransfer(bool dropData);

    // Properties (the session's are FtpSession's).
    bool m_PassiveMode = false;
    qint32 m_TransferMode = 0;
    bool m_useMlsd = true;

    // The transfer under way: its one record, changed only through SetPhase.
    FtpTransfer::State m_transfer;
    QString m_LocalFilePath;
    FtpUploadPump m_pump;   // an upload's local file and pieces
    FtpDownloadSink m_sink; // a download's local file
    qint64 m_BytesSent = 0;    // an upload's local bytes handed to the data connection
    qint64 m_reportedUpload = -1;
    bool m_localFileFailed = false;
    QByteArray m_ListingBuffer;
    bool m_listingTooLong = false;
    QString m_transferFinalReply;  // the last transfer command's final reply
    qint64 m_announcedSize = -1;   // the size its preliminary reply named, or -1
    std::optional<FtpRaisedError> m_pendingRaise;

    bool m_typeKnown = false;  // TYPE sent in this session
    FtpDataConnection m_data;  // the data connection: the ways to open it, its socket, ports
};
