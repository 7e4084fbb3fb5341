#pragma once
// The window's upload, from the file dialog to the report: the attempts with their pause,
// the fall-back to passive mode, going on from what the server already holds, the final
// size check, and the one wait all of it sleeps in. The window keeps the handlers a person
// and the connection reach (Cmd_up, the progress events) and hands the work to this class.
//
// When the program ends, end() is told once: the wait under way returns, the connection
// breaks off, and the run stops at the next step that waited, whatever that step returned.

#include "EventWait.h"
#include "policy/UploadPolicy.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class CFtpConnection;
class CommonDialog;
class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;

class UploadRun : public QObject
{
    Q_OBJECT

public:
    // What the upload reads and writes of the window.
    struct Window
    {
        QWidget *owner = nullptr;          // parent of the dialogs and of each attempt's connection
        CommonDialog *dialog = nullptr;    // dlgCommonDialog
        QLineEdit *link = nullptr;         // Txt_bd_link: the request's document link
        QLineEdit *userFolder = nullptr;   // Txt_user_number
        QCheckBox *passive = nullptr;      // Check1
        QLabel *state = nullptr;           // Lab_up_state
        std::function<void()> report;      // sends the upload report
        std::function<void()> askForNext;  // sees the report arrive, then asks for the next request
    };

    explicit UploadRun(Window window, QObject *parent = nullptr);
    ~UploadRun() override;

    bool isRunning() const { return m_running; }
    // Cmd_up: releases the connection an earlier upload left, then the dialog and the attempts.
    // Returns at once when the program is ending.
    void run();
    // mnuCreateDir: the folders of the chosen file, on the connection an upload left.
    void createFoldersNow();
    // The program is ending: the waits give up and no step runs after the one under way.
    void end();
    // The wait every pause of the upload sleeps in (the report's included).
    EventWait &waits() { return m_wait; }

    // For the progress handlers.
    QString UploadFileName() const { return m_uploadFileName; }
    qint64 UploadFileSize() const { return m_uploadFileSize; }

signals:
    // The current attempt's connection, passed on.
    void StateChanged(int State);
    void UploadProgress(qint64 lBytes);

private:
    enum class UploadStep { Done, RetryConnect, RetryTransfer };
    struct Ended
    {
    };

    void ChooseAndUpload();
    // retry: after a failed attempt, str is shown during the pause before this one.
    UploadStep start_up(bool retry, const QString &str);
    bool ConnectUploadServer();
    void mnuCreateDir_Click();
    bool UploadChosenFile();
    // True when the failed attempt's refusal ended the upload (said on the state line).
    bool refusedForGood();
    void WaitMilliseconds(qint32 milliseconds);
    void onStateChanged(int State);

    // Every call that waits goes through here: once the program's end was told, the run
    // stops after it (Ended), whatever it returned or raised.
    template<typename Call> auto waited(Call &&call);
    // Runs steps of the upload; an error raised in them ends the upload, said on the state line.
    template<typename Steps> void guarded(Steps &&steps);
    void stopIfEnded() const;
    void releaseConnection();
    void tell(const QString &text);  // the state line, in red

    Window m_window;
    EventWait m_wait;
    QPointer<CFtpConnection> m_FtpConnection;
    bool m_running = false;

    QString m_uploadFileName;
    qint64 m_uploadFileSize = 0;
    QString m_uploadRemotePath;
    QString m_localFileName;      // the chosen full name, fixed with the remote path
    QString m_remoteFileName;     // its name as the server gets it
    QString m_attemptRemotePath;  // this attempt's: written in the server's repertoire
    QStringList m_folderLevels;   // created level by level before the transfer

    bool m_fellBackToPassive = false;  // kept for the rest of the run: the network stays the same
    bool m_dataSetupStarted = false;   // states 5 and 6 of the current transfer
    bool m_dataSetupDone = false;
    bool m_localFileFailed = false;
    bool m_transferStarted = false;    // an attempt of this upload reached STOR: the server may hold part
    QString m_tlsFailure;              // why the last connection could not use TLS; empty otherwise
    UploadPolicy::RefusalRun m_refusals;  // the same refusal that cannot heal, attempt after attempt
};
