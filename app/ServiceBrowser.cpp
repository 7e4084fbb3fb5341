#include "ServiceBrowser.h"

#include "support/Module_web.h"

#include <algorithm>

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace ServiceBrowser {

namespace {

QtMessageHandler g_nextHandler = nullptr;  // the one before ours: Qt's own when there was none

// WebEngine still asks for a GL context it will not use; without GL that is refused,
// and WebEngine says so, with warnings at every start that say nothing to the volunteer.
void DropNoGlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context"))
            || message.trimmed() == QLatin1String("No suitable graphics backend found")))
        return;
    g_nextHandler(type, context, message);
}

}  // namespace

void PrepareProcess()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        Module_web::SetProcessOnlyVariable("QT_QUICK_BACKEND", "software");
    // Drawn in software, the process needs no GL at all; loading the driver only for
    // WebEngine's shared context (Mesa's llvmpipe where there is no GPU) was a good
    // part of start-up.
    if (qgetenv("QT_QUICK_BACKEND") == "software" && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        Module_web::SetProcessOnlyVariable("QT_XCB_GL_INTEGRATION", "none");
        g_nextHandler = qInstallMessageHandler(DropNoGlWarnings);
    }
    // WebEngine dumps its start-up parameters at every start by default. Rules in
    // QT_LOGGING_RULES or a qtlogging.ini still win over this one.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site"))
        Module_web::SetProcessOnlyVariable("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
}

void ConfigureProfile(QWebEngineProfile *profile)
{
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
}

void SetPageEncoding(QWebEngineProfile *profile, const QString &encoding)
{
    if (!encoding.trimmed().isEmpty())
        profile->settings()->setDefaultTextEncoding(encoding.trimmed());
}

QString TextAsWritten(const QString &text, const QString &engineCharset, bool charsetDeclared,
                      const QString &encoding)
{
    // The single-byte charsets the engine's guess gives; each reads every byte as one
    // character, so writing the text back in it gives the bytes the reply held.
    static const QStringList singleByte = {QStringLiteral("windows-125"), QStringLiteral("ISO-8859-"),
                                           QStringLiteral("KOI8-"), QStringLiteral("IBM866"),
                                           QStringLiteral("macintosh"), QStringLiteral("x-mac-"),
                                           QStringLiteral("windows-874")};
    const bool guessedSingleByte = std::any_of(singleByte.begin(), singleByte.end(), [&](const QString &prefix) {
        return engineCharset.startsWith(prefix, Qt::CaseInsensitive);
    });
    if (charsetDeclared || !guessedSingleByte || encoding.trimmed().isEmpty()
        || encoding.trimmed().compare(engineCharset, Qt::CaseInsensitive) == 0)
        return text;
    QStringEncoder back(engineCharset.toLatin1().constData(), QStringConverter::Flag::Stateless);
    QStringDecoder again(encoding.trimmed().toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (!back.isValid() || !again.isValid())
        return text;
    const QByteArray bytes = back.encode(text);
    if (back.hasError())
        return text;
    const QString reread = again.decode(bytes);
    // Bytes that make no text in the service's encoding were no text of the service's.
    if (again.hasError() || reread.contains(QChar::ReplacementCharacter))
        return text;
    return reread;
}

bool LeavesForTheBrowser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void OnlyTheCall::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        info.block(true);
}

}  // namespace ServiceBrowser

void ServiceView::contextMenuEvent(QContextMenuEvent *event)
{
    const QWebEngineContextMenuRequest *request = lastContextMenuRequest();
    const QWebEngineContextMenuRequest::EditFlags can =
        request ? request->editFlags() : QWebEngineContextMenuRequest::EditFlags();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("contextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [this, menu](const QString &name, const QString &text, QWebEnginePage::WebAction action,
                            bool enabled) {
        QAction *item = menu->addAction(text, this, [this, action] { page()->triggerAction(action); });
        item->setObjectName(name);
        item->setEnabled(enabled);
    };
    add(QStringLiteral("contextBack"), QStringLiteral("后退"), QWebEnginePage::Back, history()->canGoBack());
    add(QStringLiteral("contextReload"), QStringLiteral("刷新"), QWebEnginePage::Reload, true);
    menu->addSeparator();
    add(QStringLiteral("contextCut"), QStringLiteral("剪切"), QWebEnginePage::Cut,
        can.testFlag(QWebEngineContextMenuRequest::CanCut));
    add(QStringLiteral("contextCopy"), QStringLiteral("复制"), QWebEnginePage::Copy,
        can.testFlag(QWebEngineContextMenuRequest::CanCopy));
    add(QStringLiteral("contextPaste"), QStringLiteral("粘贴"), QWebEnginePage::Paste,
        can.testFlag(QWebEngineContextMenuRequest::CanPaste));
    add(QStringLiteral("contextSelectAll"), QStringLiteral("全选"), QWebEnginePage::SelectAll,
        can.testFlag(QWebEngineContextMenuRequest::CanSelectAll));
    menu->popup(event->globalPos());
}
