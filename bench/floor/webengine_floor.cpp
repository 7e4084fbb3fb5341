// The floor the window's start-up is measured against: one WebEngine page, one
// address loaded, the text of the page's first div read; nothing else.
//   tovali-webengine-floor URL [--hold]
// Prints "first div after N ms: TEXT" (N from main()); with --hold it then stays
// until it is ended, so that its processes can be measured.

#include <QApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <cstdio>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3
        || (arguments.size() == 3 && arguments.at(2) != QLatin1String("--hold"))) {
        std::fprintf(stderr, "usage: tovali-webengine-floor URL [--hold]\n");
        return 2;
    }
    const bool hold = arguments.size() == 3;

    QWebEnginePage page;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &app, [&](bool ok) {
        if (!ok) {
            std::fprintf(stderr, "the page did not load\n");
            QCoreApplication::exit(1);
            return;
        }
        page.runJavaScript(QStringLiteral("(function(){var d=document.getElementsByTagName('div');"
                                          "return d.length?d[0].innerText:null;})()"),
                           QWebEngineScript::ApplicationWorld, [&](const QVariant &text) {
                               std::printf("first div after %lld ms: %s\n",
                                           static_cast<long long>(sinceStart.elapsed()),
                                           text.toString().toUtf8().constData());
                               std::fflush(stdout);
                               if (!hold)
                                   QCoreApplication::exit(0);
                           });
    });
    page.load(QUrl(arguments.at(1)));
    return app.exec();
}
