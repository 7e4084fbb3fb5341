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
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void SetBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QByteArray PreferredPlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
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
    const xcb_get_geometry_cookie_t size = xcb_get_geometry(connection, id);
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

}  // namespace WindowLook
