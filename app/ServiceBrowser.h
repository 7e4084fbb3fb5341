#pragma once
// The web side of the window: how the process sets WebEngine up, and the
// download panel's browser with the few editing and navigation commands a
// volunteer needs from its context menu.

#include <QWebEngineView>

namespace ServiceBrowser {

// Before the application object exists: pages of one site share one renderer
// process, and pages are drawn without OpenGL (a small panel needs no GPU; the
// software path and no GL integration under X keep the GL driver out of the
// process). QT_QUICK_BACKEND or QT_XCB_GL_INTEGRATION set by the user wins.
void PrepareProcess();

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
