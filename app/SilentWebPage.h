#pragma once
// A web page that shows no dialog boxes of its own (the browser's silent mode).

#include <QWebEnginePage>

class SilentWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

    // A page of the program's own, given as HTML (the one navigation to data that is let through).
    void showOwnPage(const QString &html)
    {
        m_ownPage = true;
        setHtml(html, QUrl(QStringLiteral("about:blank")));
    }

protected:
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        return {};
    }
    // The page itself stays on the web: a scheme that would hand the address to another
    // program (or a local file) is not followed.
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true;
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("data") && m_ownPage) {
            m_ownPage = false;
            return true;
        }
        return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about");
    }

private:
    bool m_ownPage = false;
};
