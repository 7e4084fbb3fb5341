// The floor the window's start-up is measured against: one WebEngine page, one
// address loaded, the text of the page's first div read; nothing else.
//   tovali-webengine-floor URL [--hold] [--profile DIR] [--second URL2] [--show]
// Prints "first div after N ms: TEXT" (N from main()); with --hold it then stays
// until it is ended, so that its processes can be measured.
// The options add, one at a time, what the window does beside the floor, so that
// each one's cost can be told: a profile kept on disk in DIR (the window's is),
// a second page loading URL2 (the download panel), and that page shown in a
// window of the panel's size.

#include <QApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cstdio>
#include <memory>

namespace {

struct Options {
    QString url;
    bool hold = false;
    QString profileDir;
    QString second;
    bool show = false;
};

bool Parse(const QStringList &arguments, Options *options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (a == QLatin1String("--hold"))
            options->hold = true;
        else if (a == QLatin1String("--show"))
            options->show = true;
        else if (a == QLatin1String("--profile") && hasValue)
            options->profileDir = arguments.at(++i);
        else if (a == QLatin1String("--second") && hasValue)
            options->second = arguments.at(++i);
        else if (!a.startsWith(QLatin1String("--")) && options->url.isEmpty())
            options->url = a;
        else
            return false;
    }
    return !options->url.isEmpty() && (!options->show || !options->second.isEmpty());
}

}  // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Options options;
    if (!Parse(QCoreApplication::arguments(), &options)) {
        std::fprintf(stderr, "usage: tovali-webengine-floor URL [--hold] [--profile DIR] [--second URL2] [--show]\n");
        return 2;
    }

    std::unique_ptr<QWebEngineProfile> profile;
    if (!options.profileDir.isEmpty()) {
        profile = std::make_unique<QWebEngineProfile>(QStringLiteral("floor"));
        profile->setPersistentStoragePath(options.profileDir + QStringLiteral("/storage"));
        profile->setCachePath(options.profileDir + QStringLiteral("/cache"));
    }
    QWebEngineProfile *used = profile ? profile.get() : QWebEngineProfile::defaultProfile();
    // Made before the pages, ended after them: a profile must outlive its pages.
    QWebEnginePage page(used);
    std::unique_ptr<QWebEngineView> view;
    std::unique_ptr<QWebEnginePage> second;
    if (!options.second.isEmpty()) {
        second = std::make_unique<QWebEnginePage>(used);
        if (options.show) {
            view = std::make_unique<QWebEngineView>();
            view->setPage(second.get());
            view->resize(669, 474);
        }
    }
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
                               if (!options.hold)
                                   QCoreApplication::exit(0);
                           });
    });
    // The window asks for its request first and for the panel's page next.
    page.load(QUrl(options.url));
    if (second)
        second->load(QUrl(options.second));
    if (view)
        view->show();
    const int status = app.exec();
    view.reset();
    second.reset();
    return status;
}
