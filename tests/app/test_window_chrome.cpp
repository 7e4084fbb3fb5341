// The borderless window's own chrome: dragging by every handle with any
// button, minimising, closing at once; the pop-up's slide as the X server shows it.

#include "tests/fixtures/window/WindowFixture.h"

#include <optional>
#include <QAbstractButton>
#include <QCursor>
#include <QScopeGuard>
#include <QTimer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <dlfcn.h>

namespace {

// Pointer input made by the X server itself (its XTEST extension), so that a window manager
// sees it as it sees a mouse. The libraries are loaded at run time: only they, not their
// headers, come with the X server.
class XServerPointer
{
public:
    XServerPointer()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst)
            return;
        auto openDisplay = reinterpret_cast<void *(*)(const char *)>(dlsym(m_x11, "XOpenDisplay"));
        m_flush = reinterpret_cast<int (*)(void *)>(dlsym(m_x11, "XFlush"));
        m_close = reinterpret_cast<int (*)(void *)>(dlsym(m_x11, "XCloseDisplay"));
        m_motion = reinterpret_cast<int (*)(void *, int, int, int, unsigned long)>(dlsym(m_xtst, "XTestFakeMotionEvent"));
        m_button = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(m_xtst, "XTestFakeButtonEvent"));
        if (openDisplay && m_flush && m_close && m_motion && m_button)
            m_display = openDisplay(nullptr);
    }
    ~XServerPointer()
    {
        if (m_display)
            m_close(m_display);
        if (m_xtst)
            dlclose(m_xtst);
        if (m_x11)
            dlclose(m_x11);
    }
    bool isReady() const { return m_display != nullptr; }
    void moveTo(QPoint global)
    {
        m_motion(m_display, -1, global.x(), global.y(), 0);
        m_flush(m_display);
    }
    void setButton(Qt::MouseButton button, bool down)
    {
        const unsigned number = button == Qt::LeftButton ? 1 : button == Qt::MiddleButton ? 2 : 3;
        m_button(m_display, number, down ? 1 : 0, 0);
        m_flush(m_display);
    }

private:
    void *m_x11 = nullptr;
    void *m_xtst = nullptr;
    void *m_display = nullptr;
    int (*m_flush)(void *) = nullptr;
    int (*m_close)(void *) = nullptr;
    int (*m_motion)(void *, int, int, int, unsigned long) = nullptr;
    int (*m_button)(void *, unsigned, int, unsigned long) = nullptr;
};

// Where windows really are, asked of the X server on a connection of the test's own.
class XServerGeometry
{
public:
    XServerGeometry()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        if (!m_x11)
            return;
        auto openDisplay = reinterpret_cast<void *(*)(const char *)>(dlsym(m_x11, "XOpenDisplay"));
        m_close = reinterpret_cast<int (*)(void *)>(dlsym(m_x11, "XCloseDisplay"));
        m_geometry = reinterpret_cast<int (*)(void *, unsigned long, unsigned long *, int *, int *, unsigned *,
                                              unsigned *, unsigned *, unsigned *)>(dlsym(m_x11, "XGetGeometry"));
        m_translate = reinterpret_cast<int (*)(void *, unsigned long, unsigned long, int, int, int *, int *,
                                               unsigned long *)>(dlsym(m_x11, "XTranslateCoordinates"));
        m_queryTree = reinterpret_cast<int (*)(void *, unsigned long, unsigned long *, unsigned long *,
                                               unsigned long **, unsigned *)>(dlsym(m_x11, "XQueryTree"));
        m_free = reinterpret_cast<int (*)(void *)>(dlsym(m_x11, "XFree"));
        if (openDisplay && m_close && m_geometry && m_translate && m_queryTree && m_free)
            m_display = openDisplay(nullptr);
    }
    ~XServerGeometry()
    {
        if (m_display)
            m_close(m_display);
        if (m_x11)
            dlclose(m_x11);
    }
    bool isReady() const { return m_display != nullptr; }
    // The part of the window the X server shows, on the root window: its rectangle clipped by
    // its ancestors (a window manager's frame moves and sizes in one step, the window inside it
    // in a second); null when the server does not know the window.
    QRect rect(WId window) const
    {
        QRect shown;
        for (unsigned long w = window; w;) {
            const std::optional<Placement> p = placement(w);
            if (!p)
                return {};
            if (p->parent == 0 || w == p->root)
                break;
            shown = shown.isNull() ? p->rect : shown.intersected(p->rect);
            w = p->parent;
        }
        return shown;
    }

private:
    struct Placement {
        QRect rect;  // on the root window
        unsigned long root = 0;
        unsigned long parent = 0;
    };
    std::optional<Placement> placement(unsigned long window) const
    {
        Placement p;
        unsigned long child = 0;
        unsigned long *children = nullptr;
        unsigned count = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!m_geometry(m_display, window, &p.root, &x, &y, &width, &height, &border, &depth)
            || !m_translate(m_display, window, p.root, 0, 0, &x, &y, &child)
            || !m_queryTree(m_display, window, &p.root, &p.parent, &children, &count))
            return std::nullopt;
        if (children)
            m_free(children);
        p.rect = QRect(x, y, int(width), int(height));
        return p;
    }

    void *m_x11 = nullptr;
    void *m_display = nullptr;
    int (*m_queryTree)(void *, unsigned long, unsigned long *, unsigned long *, unsigned long **, unsigned *) = nullptr;
    int (*m_free)(void *) = nullptr;
    int (*m_close)(void *) = nullptr;
    int (*m_geometry)(void *, unsigned long, unsigned long *, int *, int *, unsigned *, unsigned *, unsigned *,
                      unsigned *) = nullptr;
    int (*m_translate)(void *, unsigned long, unsigned long, int, int, int *, int *, unsigned long *) = nullptr;
};

// Set by tests/app/under-wm.sh: the window manager that runs (openbox, mutter, refusing), or none.
QString WindowManager()
{
    return qEnvironmentVariable("TOVALI_TEST_WM");
}

// Under openbox, drags go through the X server as a person's would (the window manager's move).
bool UnderWindowManager()
{
    return WindowManager() == QLatin1String("openbox");
}

// How many of the window's rectangles reach beyond the screen.
int Beyond(const QList<QRect> &rects, const QRect &screen)
{
    return int(std::count_if(rects.begin(), rects.end(), [&](const QRect &r) {
        return r.x() < screen.x() || r.right() > screen.right();
    }));
}

// The longest run of equal values.
int LongestRun(const QList<int> &values)
{
    int longest = 0;
    for (int i = 0, run = 0; i < values.size(); ++i) {
        run = i > 0 && values.at(i) == values.at(i - 1) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

class TestWindowChrome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void dragMovesTheWindow_data();
    void dragMovesTheWindow();
    void pressOnAPanelDoesNotDrag();
    void minimiseKeepsTheProgram();
    void slideOutStartsWhereDragged();
    void popUpSlidesOnTheScreen();
    void closeEndsAtOnce();

private:
    // Press on the window at local point p, move by delta, release.
    void drag(QPoint p, QPoint delta, Qt::MouseButton button);

    WindowWorld m_world;
    std::unique_ptr<frmMain> m_window;
};

void TestWindowChrome::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    m_window = m_world.startWindow();
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    if (UnderWindowManager()) {
        // The window manager leaves the borderless window without a frame of its own.
        QTRY_COMPARE(m_window->frameGeometry(), m_window->geometry());
    }
}

void TestWindowChrome::cleanupTestCase()
{
    m_window.reset();
}

void TestWindowChrome::drag(QPoint p, QPoint delta, Qt::MouseButton button)
{
    if (UnderWindowManager()) {
        // The volunteer's own mouse, through the X server: a left drag is the window
        // manager's move, the other buttons the window's follow-the-mouse.
        XServerPointer pointer;
        QVERIFY(pointer.isReady());
        const QPoint start = m_window->mapToGlobal(p);
        QWidget *target = m_window->childAt(p) ? m_window->childAt(p) : m_window.get();
        pointer.moveTo(start);
        QTRY_COMPARE(QCursor::pos(), start);
        // The window manager has placed the window where Qt says: the press lands on the target.
        QTRY_COMPARE(QApplication::widgetAt(start), target);
        pointer.setButton(button, true);
        auto release = qScopeGuard([&] {
            pointer.setButton(button, false);
            QTest::qWait(100);
        });
        QTest::qWait(100);  // the press reaches the window first
        for (int step = 1; step <= 4; ++step) {
            pointer.moveTo(start + delta * step / 4);
            QTest::qWait(40);
        }
        QTRY_COMPARE(QCursor::pos(), start + delta);
        QTest::qWait(100);  // the last move reaches the window before the release
        return;
    }
    QWindow *handle = m_window->windowHandle();
    QTest::mousePress(handle, button, {}, p);
    QTest::mouseMove(handle, p + delta);
    // The window has followed: the mouse is over the same place of it again.
    QTest::mouseRelease(handle, button, {}, p);
}

void TestWindowChrome::dragMovesTheWindow_data()
{
    QTest::addColumn<QString>("handle");
    QTest::addColumn<Qt::MouseButton>("button");
    const QStringList handles{"frmMain", "logo", "Lab_title", "Pic_logo1", "Label_tittle1", "Pic_logo2", "Label_tittle2"};
    const QList<QPair<const char *, Qt::MouseButton>> buttons{
        {"left", Qt::LeftButton}, {"right", Qt::RightButton}, {"middle", Qt::MiddleButton}};
    for (const QString &handle : handles)
        for (const auto &button : buttons)
            QTest::newRow(qPrintable(handle + QLatin1Char(' ') + QLatin1String(button.first))) << handle << button.second;
}

void TestWindowChrome::dragMovesTheWindow()
{
    QFETCH(QString, handle);
    QFETCH(Qt::MouseButton, button);
    m_window->move(200, 150);
    QTRY_COMPARE(m_window->windowHandle()->position(), QPoint(200, 150));
    QPoint p;
    if (handle == QLatin1String("frmMain")) {
        p = QPoint(450, 16);  // the top strip, between the title and the title buttons
        QCOMPARE(m_window->childAt(p), nullptr);
    } else {
        auto *widget = m_window->findChild<QWidget *>(handle);
        QVERIFY(widget && widget->isVisible());
        p = widget->mapTo(m_window.get(), widget->rect().center());
        QCOMPARE(m_window->childAt(p), widget);
    }
    const QPoint delta(37, 23);
    drag(p, delta, button);
    QTRY_COMPARE(m_window->pos(), QPoint(237, 173));
    // Released: moving the mouse no longer moves the window.
    if (UnderWindowManager()) {
        XServerPointer pointer;
        pointer.moveTo(m_window->mapToGlobal(p) + QPoint(25, 25));
        QTRY_COMPARE(QCursor::pos(), m_window->mapToGlobal(p) + QPoint(25, 25));
        QTest::qWait(100);
    } else {
        QTest::mouseMove(m_window->windowHandle(), p + delta);
    }
    QCOMPARE(m_window->pos(), QPoint(237, 173));
}

void TestWindowChrome::pressOnAPanelDoesNotDrag()
{
    m_window->move(200, 150);
    QTRY_COMPARE(m_window->windowHandle()->position(), QPoint(200, 150));
    auto *label = m_window->findChild<QWidget *>(QStringLiteral("Label3"));
    drag(label->mapTo(m_window.get(), label->rect().center()), QPoint(30, 30), Qt::LeftButton);
    QCOMPARE(m_window->pos(), QPoint(200, 150));
}

void TestWindowChrome::minimiseKeepsTheProgram()
{
    QSignalSpy ended(m_window.get(), &frmMain::programEnd);
    QTest::mouseClick(m_window->findChild<QAbstractButton *>(QStringLiteral("Cmd_min")), Qt::LeftButton);
    QTRY_VERIFY(m_window->isMinimized());
    QCOMPARE(ended.count(), 0);
    if (UnderWindowManager()) {
        // The window manager has taken the window off the screen. Restoring before it has
        // done so would be undone by its late iconify, leaving the window hidden.
        QTRY_VERIFY(!m_window->windowHandle()->isExposed());
    }
    m_window->showNormal();
    QTRY_VERIFY(!m_window->isMinimized());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWindowChrome::slideOutStartsWhereDragged()
{
    m_window->move(200, 150);
    QTRY_COMPARE(m_window->windowHandle()->position(), QPoint(200, 150));
    auto *title = m_window->findChild<QWidget *>(QStringLiteral("Label_tittle2"));
    drag(title->mapTo(m_window.get(), title->rect().center()), QPoint(-60, 40), Qt::LeftButton);
    QTRY_COMPARE(m_window->pos(), QPoint(140, 190));

    QList<int> lefts;
    connect(m_window->slideTimer(), &QTimer::timeout, this, [&] { lefts << m_window->leftTwips(); });
    QSignalSpy ended(m_window.get(), &frmMain::programEnd);
    m_window->exit_move();
    QVERIFY(ended.wait(20000));
    QVERIFY(lefts.size() > 2);
    QCOMPARE(lefts.first(), 140 * 15 + m_window->slideStep() - lefts.size() + 1);
    QCOMPARE(m_window->y(), 190);
}

void TestWindowChrome::popUpSlidesOnTheScreen()
{
    m_window.reset();
    XServerGeometry server;
    QVERIFY(server.isReady());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int width = 669;  // the whole pop-up
    // A window manager that refuses moves: the pop-up is placed where the slide ends.
    const bool refusing = WindowManager() == QLatin1String("refusing");

    // Every tick of the slide: where the X server has the window (the window manager's answer may
    // come a tick or two late).
    QList<QRect> in;
    QList<QRect> out;
    m_window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(m_window);
    frmMain *window = m_window.get();
    QList<QRect> *samples = &in;
    connect(window->slideTimer(), &QTimer::timeout, this, [&] { *samples << server.rect(window->winId()); });
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 30000));
    QVERIFY(window->isVisible());

    // In: the whole pop-up at the right edge, on the screen.
    QRect end;
    const bool settled = QTest::qWaitFor([&] {
        end = server.rect(window->winId());
        return end.width() == width && end.right() <= screen.right() && end.right() > screen.right() - 5;
    }, 10000);
    QVERIFY2(settled && screen.contains(end),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(end.x()).arg(end.y()).arg(end.width()).arg(end.height())));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // What is looked at begins where the window manager first shows the window at the edge
    // (before, openbox may still have it in a frame of its own at the corner).
    while (!refusing && !in.isEmpty() && in.first().right() != screen.right())
        in.removeFirst();
    QList<int> lefts;
    for (const QRect &r : std::as_const(in))
        lefts << r.x();
    qInfo().noquote() << "slide in under" << (WindowManager().isEmpty() ? QStringLiteral("no window manager") : WindowManager())
                      << "- left edge per tick:" << lefts;
    // Where moves are refused the pop-up is placed where the slide ends (checked above).
    const QList<QRect> slidIn = refusing ? QList<QRect>{} : in;
    // Not beyond the screen's edge: a window that grows from it. A window manager may place and
    // size it in two steps, and a look between them may find it a little beyond.
    QVERIFY2(Beyond(slidIn, screen) * 4 <= slidIn.size(), qPrintable(QString::number(Beyond(slidIn, screen))));
    int narrow = 0;
    int atTheEdge = 0;
    for (const QRect &r : slidIn) {
        narrow += r.width() < width;
        atTheEdge += r.width() < width && r.right() == screen.right();
    }
    QVERIFY2(atTheEdge * 2 >= narrow, qPrintable(QStringLiteral("%1 of %2").arg(atTheEdge).arg(narrow)));
    if (!refusing) {
        // It slid: from the edge, leftwards only, through many places. A window manager short of
        // time may first show it a few ticks into the slide.
        QVERIFY(lefts.size() > 20);
        QVERIFY2(lefts.first() > screen.right() - width / 4, qPrintable(QString::number(lefts.first())));
        QVERIFY(std::is_sorted(lefts.rbegin(), lefts.rend()));
        QVERIFY2(QSet<int>(lefts.begin(), lefts.end()).size() > 10, qPrintable(QString::number(lefts.size())));
    }

    // Out: towards the edge without standing still, then gone.
    samples = &out;
    QSignalSpy ended(window, &frmMain::programEnd);
    QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("Cmd_up_exit")), Qt::LeftButton);
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first().first().toInt(), 0);
    if (refusing)
        return;  // it cannot be moved out: it ends where it is
    out.removeAll(QRect());  // already gone
    lefts.clear();
    QList<int> rights;
    for (const QRect &r : std::as_const(out)) {
        lefts << r.x();
        rights << r.right();
    }
    qInfo().noquote() << "slide out - left edge per tick:" << lefts << "right edge:" << rights;
    QVERIFY2(Beyond(out, screen) * 4 <= out.size(), qPrintable(QString::number(Beyond(out, screen))));
    QVERIFY(lefts.size() > 5);
    QVERIFY(std::is_sorted(lefts.begin(), lefts.end()));
    // It went on to the edge rather than waiting somewhere before it.
    QVERIFY2(lefts.last() > screen.right() - 60, qPrintable(QString::number(lefts.last())));
    QVERIFY2(LongestRun(lefts) <= std::max(3, int(lefts.size() / 3)), qPrintable(QString::number(LongestRun(lefts))));
}

void TestWindowChrome::closeEndsAtOnce()
{
    m_window.reset();
    m_window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(m_window);
    QSignalSpy ended(m_window.get(), &frmMain::programEnd);
    QTest::mouseClick(m_window->findChild<QAbstractButton *>(QStringLiteral("Cmd_close")), Qt::LeftButton);
    // No slide, no question: the program ends now.
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().first().toInt(), 0);
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->slideTimer()->isActive());
}

TOVALI_WINDOW_TEST_MAIN(TestWindowChrome)
#include "test_window_chrome.moc"
