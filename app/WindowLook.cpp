/*
 * Small helpers for the window's look and its place on an X display: twip-to-pixel conversion, the
 * title, palette colours, the platform choice made before the application starts, the window's
 * geometry as the X server reports it, and raising the window. The X parts compile only with
 * TOVALI_HAVE_XCB. They act only on the xcb platform, with a live connection and a created native
 * window; elsewhere they return nothing or do no more than Qt's own calls.
 */
#include "WindowLook.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#if TOVALI_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace WindowLook {

int Px(int twips)
{
    // Rounds to the nearest pixel, with halves going away from zero, rather than truncating.
    return int(std::lround(double(twips) / TwipsPerPixel));
}

QString AppTitle()
{
    return QStringLiteral("Tovali文库");
}

void SetTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    // Both roles are set so that labels (WindowText) and editable fields (Text) take the colour.
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void SetBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without automatic fill, the Window colour would not be painted behind the widget.
    widget->setAutoFillBackground(true);
}

QByteArray PreferredPlatform()
{
    // An explicit platform choice, or no X display at all, leaves the choice to Qt.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    // Outside a Wayland session nothing is asked either; in one that also has an X display, xcb is
    // tried first and wayland after it.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland")
        return {};
    return QByteArrayLiteral("xcb;wayland");
}

std::optional<QRect> WindowSystemGeometry(const QWidget *window)
{
#if TOVALI_HAVE_XCB
    // Only the xcb platform's windows are X windows (offscreen may have an X connection too).
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window->testAttribute(Qt::WA_WState_Created) || !window->internalWinId())
        return std::nullopt;
    const auto id = xcb_window_t(window->internalWinId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Both requests are sent before either reply is awaited, so the two round trips overlap.
    const xcb_get_geometry_cookie_t size = xcb_get_geometry(connection, id);
    // Translating the window's origin into root coordinates gives its place on the screen as the X
    // server holds it.
    const xcb_translate_coordinates_cookie_t place = xcb_translate_coordinates(connection, id, root, 0, 0);
    xcb_get_geometry_reply_t *sizeReply = xcb_get_geometry_reply(connection, size, nullptr);
    xcb_translate_coordinates_reply_t *placeReply = xcb_translate_coordinates_reply(connection, place, nullptr);
    std::optional<QRect> geometry;
    if (sizeReply && placeReply)
        geometry = QRect(placeReply->dst_x, placeReply->dst_y, sizeReply->width, sizeReply->height);
    std::free(sizeReply);
    std::free(placeReply);
    return geometry;
#else
    Q_UNUSED(window);
    return std::nullopt;
#endif
}

void BringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
#if TOVALI_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window->internalWinId())
        return;
    // Qt asks with the time of this program's last input, older than what the volunteer has done
    // since in another program, and the X server or the window manager refuses. The volunteer has
    // just asked for the window (by starting the program again): it is asked for as the desktop's
    // task bar asks (source 2, now), and without a window manager the focus is set outright.
    const auto id = xcb_window_t(window->internalWinId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    // A window manager that follows the EWMH convention sets _NET_SUPPORTING_WM_CHECK on the root
    // window; any value there counts as managed.
    xcb_get_property_reply_t *wm = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool managed = wm && xcb_get_property_value_length(wm) > 0;
    std::free(wm);
    if (managed) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // The request goes to the root window with the substructure masks, which is how EWMH has
        // clients ask the window manager.
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
    }
    // xcb buffers requests; the flush sends them now.
    xcb_flush(connection);
#endif
}

}  // namespace WindowLook
