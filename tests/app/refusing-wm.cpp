// A window manager that keeps every window where it was made, as a compositor's X bridge may:
// it maps what asks to be mapped and grants sizes and stacking, but never a move. Like any
// manager that turns a request down, it tells the client where the window really is (a
// synthetic ConfigureNotify). Prints "ready" once it manages the display; ends when the X
// server goes away or on SIGTERM.
//   refusing-wm
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

void tell_where(xcb_connection_t *c, xcb_window_t window)
{
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!g)
        return;
    xcb_configure_notify_event_t notify;
    std::memset(&notify, 0, sizeof notify);
    notify.response_type = XCB_CONFIGURE_NOTIFY;
    notify.event = window;
    notify.window = window;
    notify.x = g->x;
    notify.y = g->y;
    notify.width = g->width;
    notify.height = g->height;
    notify.border_width = g->border_width;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&notify));
    std::free(g);
}

}  // namespace

int main()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "refusing-wm: no X server\n");
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t *error =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::fprintf(stderr, "refusing-wm: another window manager runs\n");
        std::free(error);
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    xcb_generic_event_t *event;
    while ((event = xcb_wait_for_event(c))) {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST:
            xcb_map_window(c, reinterpret_cast<xcb_map_request_event_t *>(event)->window);
            break;
        case XCB_CONFIGURE_REQUEST: {
            const auto *request = reinterpret_cast<const xcb_configure_request_event_t *>(event);
            uint32_t values[5];
            uint16_t granted = 0;
            int n = 0;
            if (request->value_mask & XCB_CONFIG_WINDOW_WIDTH) {
                granted |= XCB_CONFIG_WINDOW_WIDTH;
                values[n++] = request->width;
            }
            if (request->value_mask & XCB_CONFIG_WINDOW_HEIGHT) {
                granted |= XCB_CONFIG_WINDOW_HEIGHT;
                values[n++] = request->height;
            }
            if (request->value_mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) {
                granted |= XCB_CONFIG_WINDOW_BORDER_WIDTH;
                values[n++] = request->border_width;
            }
            if (request->value_mask & XCB_CONFIG_WINDOW_STACK_MODE) {
                granted |= XCB_CONFIG_WINDOW_STACK_MODE;
                values[n++] = request->stack_mode;
            }
            if (granted)
                xcb_configure_window(c, request->window, granted, values);
            tell_where(c, request->window);
            break;
        }
        default:
            break;
        }
        std::free(event);
        xcb_flush(c);
    }
    return 0;
}
