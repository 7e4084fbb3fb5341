// A drag source for the window tests: another X client that drags files by XDND, the way a file
// manager does. Shows a small window at x,y; on a press of the first button it starts dragging
// the files given and says "dragging"; when the drag ends it says "dropped" or "ignored". It stays
// until its input closes: the target asks the source for the data after the drop, and a source
// that has gone leaves the drop empty. Its lines go to stdout: "ready X Y" (the window's centre
// on the screen) first.
// Usage: drag-source X Y FILE...

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <unistd.h>

namespace {

void Say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Source : public QWidget
{
public:
    explicit Source(QList<QUrl> urls) : m_urls(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls(m_urls);
        drag->setMimeData(mime);
        Say("dragging");
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        Say(action == Qt::IgnoreAction ? "ignored" : "dropped");
    }
    void showEvent(QShowEvent *) override
    {
        QTimer::singleShot(0, this, [this] {
            const QPoint centre = mapToGlobal(rect().center());
            Say("ready " + QByteArray::number(centre.x()) + ' ' + QByteArray::number(centre.y()));
        });
    }

private:
    QList<QUrl> m_urls;
};

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 4)
        return 2;
    QList<QUrl> urls;
    for (const QString &file : arguments.mid(3))
        urls << QUrl::fromLocalFile(file);
    Source source(urls);
    source.setWindowFlag(Qt::FramelessWindowHint);
    source.setGeometry(arguments.at(1).toInt(), arguments.at(2).toInt(), 80, 60);
    source.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
