#pragma once
// The request session: what is on offer to the volunteer, as one state at a time.
//
//   Asking       a request is being asked for (a previous one may still be on display)
//   Shown        a request is on display and on offer
//   NoneOnOffer  the service has nothing pending (暂无下载请求！)
//   Unreachable  the service could not be asked (with the reason)
//   Uploading    a file is on its way for a request (the job's request, not the display's)
//   Uploaded     the request on display has been uploaded and reported: not offered again
//   Reporting    the upload's report is on its way (sent again when it could not go out);
//                the thanks are shown meanwhile, and the next request is asked for after both
//
// Events: a reply or a failed call of the hidden browser, ask() (换, F5, start-up), its own
// re-ask timer (while nothing is on offer, slower while the service stays down, held while
// an upload runs or the pop-up slides), a call of another kind (the click report), the
// upload's start and its end (succeeded, cancelled, stopped for good), the thanks closed, and
// the report delivered or given up. It owns the identity, the calls and their serials, the
// report and its re-sends, and the uploaded mark. It has no widgets: a window draws state()
// and displayed(), sets the focus from them, and forwards clicks here.
//
// For other parts of the program (the seam):
// - which request is on display, if any: displayed(); whether 帮忙下载 and 上传 may act on
//   it: offered() (empty whenever they must refuse; refusal() says why);
// - every change: stateChanged(state), and displayChanged() when the request on display, its
//   uploaded mark or the unreachable reason changed without the state changing.

#include "policy/ServiceReply.h"
#include "reader/ServiceReader.h"
#include "upload/UploadJob.h"

#include <QObject>
#include <QString>
#include <optional>

class QTimer;

// The pauses of the session, from the deployment (tests make them short).
struct SessionSettings
{
    int retryPauseMs = 30000;        // the first re-ask after the service could not be reached
    int idleReaskMs = 60000;         // re-ask while the service has nothing pending, or after an upload
    int reaskCapMs = 600000;         // the re-ask pause grows up to this while the service stays down
    int reportResendPauseMs = 3000;  // before the report goes out again after it could not
    int reportAttempts = 4;          // the report goes out at most this often

    static SessionSettings FromDeployment();
};

// The identity every call carries, fixed at start-up.
struct SessionIdentity
{
    QString serviceBaseUrl;
    QString identityQuery;
    double mkey = 0;
    QString encoding;     // the service's, for the values of its calls
    QString docPageBase;  // the document page's address before its link
};

// A request as the session keeps it on display.
struct ShownRequest
{
    ServiceReply reply;
    QString docPageUrl;  // empty when the link names no document
};

class RequestSession : public QObject
{
    Q_OBJECT

public:
    enum class State { Asking, Shown, NoneOnOffer, Unreachable, Uploading, Uploaded, Reporting };
    Q_ENUM(State)
    // Why 帮忙下载 or 上传 must start nothing now (None: they may).
    enum class Refusal { None, NothingOnOffer, StillAsking, Unreachable, AlreadyUploaded, Uploading, Reporting };
    Q_ENUM(Refusal)
    enum class Action { OpenPage, Upload };
    // What holds the re-ask timer besides an upload.
    enum class Hold { Slide = 1 };

    RequestSession(ServiceReader *reader, const SessionSettings &settings, QObject *parent = nullptr);
    ~RequestSession() override;

    void setIdentity(const SessionIdentity &identity) { m_identity = identity; }
    const SessionIdentity &identity() const { return m_identity; }
    const SessionSettings &settings() const { return m_settings; }

    State state() const { return m_state; }
    static QString stateName(State state);
    // The request on display, uploaded or not; empty while none is.
    std::optional<ShownRequest> displayed() const { return m_displayed; }
    // The request on display when 帮忙下载 and 上传 may act on it.
    std::optional<ShownRequest> offered() const;
    bool displayedIsUploaded() const { return m_displayedUploaded; }
    QString unreachableReason() const { return m_unreachableReason; }
    Refusal refusal(Action action) const;
    // A request-asking call is on its way (换 waits).
    bool isAsking() const { return m_askSerial != 0; }
    // The job being uploaded or reported (Uploading, Reporting).
    std::optional<UploadJob> job() const { return m_job; }
    // When the timer asks again by itself (ms from now), -1 when it will not.
    int reaskInMs() const;

    // The hidden browser's calls: the kind of the last one, and its serial.
    QString requestKind() const { return m_requestKind; }
    quint64 callSerial() const { return m_callSerial; }

    // ---- events
    // 换, F5, start-up: asks for a request (nothing when a request is being asked for, or the
    // report is still on its way).
    void ask();
    // A call of the hidden browser: one of kind "get" asks for a request; one of another kind
    // (its reply is never read) takes the browser, so a request being asked for will not arrive.
    void callService(const QString &url, const QString &kind);
    // The first step's click report, for the request on offer only.
    void reportClick();
    void uploadStarted(const UploadJob &job);
    // The upload's run has returned with the file stored. The report goes out from the event
    // loop, never from inside the engine's run.
    void uploadSucceeded(const UploadJob &job, bool isFriend, const QString &friendContent);
    void uploadCancelled();
    void uploadStopped();
    // The thanks box was closed.
    void thanksClosed();
    void setHeld(Hold hold, bool held);

signals:
    void stateChanged(RequestSession::State state);
    void displayChanged();
    // A reply put a request on display (after the state and the display were told).
    void requestShown();
    // A request could not be asked for: the service is out of reach.
    void askFailed();
    // The service answered after it could not be reached: what showed its absence may reload.
    void serviceBack();
    // The report went out (now Reporting): the window thanks the volunteer, then calls thanksClosed().
    void reportSent(const UploadJob &job);
    // The report could not go out after its attempts.
    void reportGivenUp();
    // The report arrived (the service answered it).
    void reportDelivered();
    // A call went out (for the log).
    void called(const QUrl &url, const QString &kind);

private:
    void setState(State state);
    void setDisplayed(const std::optional<ShownRequest> &request, bool uploaded);
    State restingState() const;
    // The state the display and the calls under way make, unless an upload or its report runs.
    void settle();
    void onDocumentComplete(const ServiceReader::Result &result);
    void onCallFinished(const ServiceReader::Result &result);
    void sendReport();
    void reportSettled();
    void maybeAskNext();
    void planReask();
    void onReaskTimer();

    ServiceReader *m_reader;
    SessionSettings m_settings;
    SessionIdentity m_identity;

    State m_state = State::NoneOnOffer;
    std::optional<ShownRequest> m_displayed;
    bool m_displayedUploaded = false;
    QString m_unreachableReason;

    QString m_requestKind;
    quint64 m_callSerial = 0;
    quint64 m_askSerial = 0;  // the request-asking call on its way, 0 for none

    std::optional<UploadJob> m_job;
    // The report of the job: its address, the call carrying it, how often it went out.
    QString m_reportUrl;
    quint64 m_reportSerial = 0;
    int m_reportAttempts = 0;
    bool m_reportSettled = false;
    bool m_thanked = false;
    QTimer *m_reportTimer = nullptr;
    QTimer *m_earlierCallTimer = nullptr;  // how long the report lets an earlier call finish first
    bool m_earlierCallWaited = false;

    QTimer *m_reaskTimer = nullptr;
    int m_downStreak = 0;  // failed asks in a row
    int m_holds = 0;
    bool m_reaskDue = false;  // the timer came while held
};
