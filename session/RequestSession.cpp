#include "RequestSession.h"

#include "SessionTexts.h"
#include "policy/ServiceUrls.h"
#include "support/Deployment.h"
#include "support/RunLog.h"
#include "support/TextForms.h"

#include <QTimer>
#include <algorithm>

namespace {

const QString KindGet = QStringLiteral("get");
const QString KindClick = QStringLiteral("down_click");
const QString KindReport = QStringLiteral("up");

// How long the report lets an earlier call still loading (the click's report) finish first.
constexpr int EarlierCallWaitMs = 60000;

int Setting(DeploymentKey key, int fallback, int least)
{
    try {
        const qint64 value = Deployment::current().number(key);
        return value >= least && value <= 24 * 3600 * 1000 ? int(value) : fallback;
    } catch (const std::exception &) {
        return fallback;
    }
}

bool SameRequest(const ServiceReply &reply, const UploadRequest &request)
{
    return reply.link == request.link && reply.downId == request.downId;
}

}  // namespace

SessionSettings SessionSettings::FromDeployment()
{
    SessionSettings settings;
    settings.retryPauseMs = Setting(DeploymentKey::ServiceRetryPauseMs, settings.retryPauseMs, 1);
    settings.idleReaskMs = Setting(DeploymentKey::ServiceIdleReaskMs, settings.idleReaskMs, 1);
    settings.reaskCapMs = std::max(Setting(DeploymentKey::ServiceReaskCapMs, settings.reaskCapMs, 1),
                                   std::max(settings.retryPauseMs, settings.idleReaskMs));
    settings.reportResendPauseMs = Setting(DeploymentKey::ReportResendPauseMs, settings.reportResendPauseMs, 0);
    return settings;
}

RequestSession::RequestSession(ServiceReader *reader, const SessionSettings &settings, QObject *parent)
    : QObject(parent), m_reader(reader), m_settings(settings)
{
    m_reaskTimer = new QTimer(this);
    m_reaskTimer->setSingleShot(true);
    m_reaskTimer->setTimerType(Qt::PreciseTimer);  // what it plans is what it waits
    connect(m_reaskTimer, &QTimer::timeout, this, &RequestSession::onReaskTimer);
    m_reportTimer = new QTimer(this);
    m_reportTimer->setSingleShot(true);
    connect(m_reportTimer, &QTimer::timeout, this, &RequestSession::sendReport);
    m_earlierCallTimer = new QTimer(this);
    m_earlierCallTimer->setSingleShot(true);
    connect(m_earlierCallTimer, &QTimer::timeout, this, [this] {
        m_earlierCallWaited = true;
        sendReport();
    });
    connect(m_reader, &ServiceReader::documentComplete, this, &RequestSession::onDocumentComplete);
    connect(m_reader, &ServiceReader::callFinished, this, &RequestSession::onCallFinished);
}

RequestSession::~RequestSession() = default;

QString RequestSession::stateName(State state)
{
    switch (state) {
    case State::Asking: return QStringLiteral("asking");
    case State::Shown: return QStringLiteral("shown");
    case State::NoneOnOffer: return QStringLiteral("none");
    case State::Unreachable: return QStringLiteral("unreachable");
    case State::Uploading: return QStringLiteral("uploading");
    case State::Uploaded: return QStringLiteral("uploaded");
    case State::Reporting: return QStringLiteral("reporting");
    }
    return {};
}

std::optional<ShownRequest> RequestSession::offered() const
{
    return refusal(Action::OpenPage) == Refusal::None ? m_displayed : std::nullopt;
}

RequestSession::Refusal RequestSession::refusal(Action action) const
{
    if (m_state == State::Reporting)
        return Refusal::Reporting;
    if (m_state == State::Uploading && action == Action::Upload)
        return Refusal::Uploading;
    if (m_displayed)
        return m_displayedUploaded ? Refusal::AlreadyUploaded : Refusal::None;
    if (!m_unreachableReason.isEmpty())
        return Refusal::Unreachable;
    if (isAsking())
        return Refusal::StillAsking;
    return Refusal::NothingOnOffer;
}

int RequestSession::reaskInMs() const
{
    return m_reaskTimer->isActive() ? m_reaskTimer->remainingTime() : -1;
}

// ---------------------------------------------------------------- the state and what rests on it

void RequestSession::setState(State state)
{
    const bool changed = state != m_state;
    m_state = state;
    planReask();
    if (changed)
        emit stateChanged(state);
}

void RequestSession::setDisplayed(const std::optional<ShownRequest> &request, bool uploaded)
{
    m_displayed = request;
    m_displayedUploaded = request && uploaded;
    emit displayChanged();
}

// Where the session rests when nothing is under way: what the display holds.
RequestSession::State RequestSession::restingState() const
{
    if (m_displayed)
        return m_displayedUploaded ? State::Uploaded : State::Shown;
    return m_unreachableReason.isEmpty() ? State::NoneOnOffer : State::Unreachable;
}

void RequestSession::settle()
{
    if (m_state == State::Uploading || m_state == State::Reporting)
        planReask();
    else
        setState(isAsking() ? State::Asking : restingState());
}

// ---------------------------------------------------------------- the re-ask timer

void RequestSession::planReask()
{
    int pause = -1;
    if (m_state == State::Unreachable) {
        // Slower while the service stays down: each failure in a row doubles the pause.
        qint64 grown = m_settings.retryPauseMs;
        for (int i = 1; i < m_downStreak && grown < m_settings.reaskCapMs; ++i)
            grown *= 2;
        pause = int(std::min<qint64>(grown, m_settings.reaskCapMs));
    } else if (m_state == State::NoneOnOffer || m_state == State::Uploaded) {
        pause = std::min(m_settings.idleReaskMs, m_settings.reaskCapMs);
    }
    if (pause < 0) {
        m_reaskTimer->stop();
        m_reaskDue = false;
    } else if (!m_reaskTimer->isActive() && !m_reaskDue) {
        m_reaskTimer->start(pause);
    }
}

void RequestSession::onReaskTimer()
{
    if (m_holds != 0) {
        m_reaskDue = true;  // asked when the hold ends
        return;
    }
    ask();
}

void RequestSession::setHeld(Hold hold, bool held)
{
    const int before = m_holds;
    if (held)
        m_holds |= int(hold);
    else
        m_holds &= ~int(hold);
    if (before != 0 && m_holds == 0 && m_reaskDue) {
        m_reaskDue = false;
        if (m_state == State::NoneOnOffer || m_state == State::Uploaded || m_state == State::Unreachable)
            ask();
    }
}

// ---------------------------------------------------------------- calls and replies

void RequestSession::callService(const QString &url, const QString &kind)
{
    m_callSerial = m_reader->navigate(QUrl(url));
    m_requestKind = kind;
    emit called(QUrl(url), kind);
    if (kind == KindGet) {
        m_reaskTimer->stop();
        m_reaskDue = false;
        m_askSerial = m_callSerial;
        settle();
    } else if (m_askSerial != 0) {
        // The hidden browser is another call's now: a request being asked for will not arrive.
        m_askSerial = 0;
        settle();
    }
}

void RequestSession::ask()
{
    // One request-asking call at a time; the report goes out before the next request is asked for.
    if (isAsking() || m_state == State::Reporting)
        return;
    callService(ServiceUrls::AskForRequest(m_identity.serviceBaseUrl, m_identity.identityQuery,
                                           TextForms::NowText(), m_identity.encoding),
                KindGet);
}

void RequestSession::reportClick()
{
    const std::optional<ShownRequest> request = offered();
    if (!request)
        return;
    callService(ServiceUrls::ClickReport(m_identity.serviceBaseUrl, request->reply.link, request->reply.downId,
                                         m_identity.mkey, TextForms::NowText(), m_identity.encoding),
                KindClick);
}

void RequestSession::onDocumentComplete(const ServiceReader::Result &result)
{
    // A newer call has taken the browser over.
    if (result.serial != m_callSerial || m_requestKind != KindGet || result.serial != m_askSerial)
        return;
    m_askSerial = 0;
    if (result.outcome != ServiceReader::Outcome::Reply) {
        // Nothing is on offer while the service cannot be asked.
        ++m_downStreak;
        m_unreachableReason = SessionTexts::FailureReason(result);
        RunLog::Write(QStringLiteral("service"), QStringLiteral("answer: unreachable, %1%2")
                                                     .arg(m_unreachableReason,
                                                          result.reason.isEmpty() ? QString()
                                                                                  : QStringLiteral(" (") + result.reason + QLatin1Char(')')));
        m_reaskTimer->stop();  // the next pause is the longer one
        setDisplayed(std::nullopt, false);
        settle();
        emit askFailed();
        return;
    }
    // Any answer: the service is there again, whatever it says.
    const bool wasDown = !m_unreachableReason.isEmpty();
    m_downStreak = 0;
    m_unreachableReason.clear();
    const std::optional<ServiceReply> reply = result.firstDiv ? ServiceReply::parse(*result.firstDiv) : std::nullopt;
    if (reply)
        RunLog::Write(QStringLiteral("service"), QStringLiteral("answer: a request, shown: %1 (link=%2 down_id=%3)")
                                                     .arg(reply->title, reply->link, TextForms::NumberText(reply->downId)));
    else
        RunLog::Write(QStringLiteral("service"), QStringLiteral("answer: none on offer"));
    if (reply) {
        ShownRequest shown{*reply, {}};
        // A link that is no document id makes no address: none is shown, none is opened.
        if (reply->hasDocumentId())
            shown.docPageUrl = ServiceUrls::DocPage(m_identity.docPageBase, reply->link);
        setDisplayed(shown, false);
    } else if (wasDown) {
        emit displayChanged();
    }
    // A reply without a request leaves the request on display (uploaded or not) as it was.
    m_reaskTimer->stop();
    settle();
    if (wasDown)
        emit serviceBack();
    if (reply)
        emit requestShown();
}

// ---------------------------------------------------------------- the upload and its report

void RequestSession::uploadStarted(const UploadJob &job)
{
    m_job = job;
    setState(State::Uploading);
}

void RequestSession::uploadCancelled()
{
    m_job.reset();
    setState(isAsking() ? State::Asking : restingState());
}

void RequestSession::uploadStopped()
{
    uploadCancelled();
}

void RequestSession::uploadSucceeded(const UploadJob &job, bool isFriend, const QString &friendContent)
{
    m_job = job;
    // The job's own request, not the one on display now: 换 may have shown another meanwhile.
    m_reportUrl = ServiceUrls::UploadReport(m_identity.serviceBaseUrl, job.request.link, job.request.downId,
                                            job.request.mkey, isFriend ? 1 : 0, friendContent, TextForms::NowText(),
                                            m_identity.encoding);
    m_reportAttempts = 0;
    m_reportSerial = 0;
    m_reportSettled = false;
    m_thanked = false;
    m_earlierCallWaited = false;
    setState(State::Reporting);
    // From the event loop: whoever told us may still be inside the upload's own call.
    QTimer::singleShot(0, this, &RequestSession::sendReport);
}

void RequestSession::sendReport()
{
    if (m_state != State::Reporting || m_reportSettled)
        return;
    // An earlier call still loading (the click's report) is answered first, so that the service
    // hears the steps in their order; its answer (or the end of the wait) sends the report.
    if (m_reportAttempts == 0 && m_reader->isLoading() && !m_earlierCallWaited) {
        if (!m_earlierCallTimer->isActive())
            m_earlierCallTimer->start(EarlierCallWaitMs);
        return;
    }
    m_earlierCallTimer->stop();
    ++m_reportAttempts;
    callService(m_reportUrl, KindReport);
    m_reportSerial = m_callSerial;
    if (m_reportAttempts > 1)
        return;
    // The request the report names, when it is the one on display, is done: never offered again.
    if (m_displayed && m_job && SameRequest(m_displayed->reply, m_job->request)) {
        m_displayedUploaded = true;
        emit displayChanged();
    }
    emit reportSent(*m_job);
}

void RequestSession::onCallFinished(const ServiceReader::Result &result)
{
    if (m_earlierCallTimer->isActive()) {
        if (!m_reader->isLoading()) {
            m_earlierCallTimer->stop();
            // From the event loop: the reader is still inside its own signal.
            QTimer::singleShot(0, this, &RequestSession::sendReport);
        }
        return;
    }
    if (m_state != State::Reporting || m_reportSettled || result.serial != m_reportSerial || m_reportSerial == 0)
        return;
    // An answer of the service's, even an error or one cut short, means it may have the report:
    // sending it again could count it twice. No connection at all: it goes out again.
    if (result.outcome != ServiceReader::Outcome::NoConnection) {
        emit reportDelivered();
        reportSettled();
        return;
    }
    if (m_reportAttempts >= m_settings.reportAttempts) {
        emit reportGivenUp();
        reportSettled();
        return;
    }
    m_reportTimer->start(m_settings.reportResendPauseMs);
}

void RequestSession::reportSettled()
{
    m_reportSettled = true;
    maybeAskNext();
}

void RequestSession::thanksClosed()
{
    m_thanked = true;
    maybeAskNext();
}

void RequestSession::maybeAskNext()
{
    if (m_state != State::Reporting || !m_reportSettled || !m_thanked)
        return;
    m_job.reset();
    m_reportSerial = 0;
    m_state = restingState();  // where a reply without a request leaves it
    ask();
    if (!isAsking())
        settle();
}
