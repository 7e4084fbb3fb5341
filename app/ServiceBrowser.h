#pragma once
// The web side of the window: how the process sets WebEngine up, and the
// download panel's browser with the few editing and navigation commands a
// volunteer needs from its context menu.

#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

class QWebEngineProfile;

namespace ServiceBrowser {

// Before the application object exists: pages of one site share one renderer
// process, and pages are drawn without OpenGL (a small panel needs no GPU; the
// software path and no GL integration under X keep the GL driver out of the
// process). QT_QUICK_BACKEND or QT_XCB_GL_INTEGRATION set by the user wins.
void PrepareProcess();

// What pages of the profile may do: open no window and no program by themselves (no
// window without a click; a scheme WebEngine does not handle goes nowhere, never to the
// system's URL handler), load no icons. A page that declares no charset is read in
// `encoding` (the service's own, GBK as deployed).
void ConfigureProfile(QWebEngineProfile *profile);
void SetPageEncoding(QWebEngineProfile *profile, const QString &encoding);

// A reply's text as the service wrote it. WebEngine reads a top-level page that declares no
// charset by a guess of its own, and a short Chinese text in GBK may be guessed to be a
// single-byte charset (论文 read as Cyrillic). Where the page declares no charset in a meta
// element and the engine read it in such a charset, the bytes it read are read again in the
// service's `encoding` when they make a whole text there; otherwise `text` stands. A charset
// given only in the reply's header is not visible to the page and counts as a guess.
QString TextAsWritten(const QString &text, const QString &engineCharset, bool charsetDeclared,
                      const QString &encoding);

// Whether a page may hand this address on to the browser launcher: http and https only.
bool LeavesForTheBrowser(const QUrl &url);

// For the hidden page: the call is the only thing it loads (no icon, picture, script,
// style sheet or frame the reply asks for).
class OnlyTheCall : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

}  // namespace ServiceBrowser

// WebBrowser1: a web view whose context menu holds back, reload, cut, copy,
// paste and select all (object names "contextBack", "contextReload", ...).
class ServiceView : public QWebEngineView
{
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
