// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/taskbar.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#ifdef SOZ_HAVE_XCB
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace ui {

#ifdef SOZ_HAVE_XCB
namespace {

xcb_connection_t* x11_connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Asks the window manager to add "skip taskbar" to a mapped window's state.
// Qt rewrites the state property of its own when it maps a window, so a
// property set beforehand does not survive; the request to the root window
// is the way to change the state of a window that is already managed.
void request_skip_taskbar(QWidget* window)
{
    xcb_connection_t* connection = x11_connection();
    if (!connection)
        return;
    const xcb_atom_t state = intern_atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip_taskbar = intern_atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip_taskbar == XCB_ATOM_NONE)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;

    constexpr std::uint32_t net_wm_state_add = 1;
    constexpr std::uint32_t source_application = 1;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = state;
    message.data.data32[0] = net_wm_state_add;
    message.data.data32[1] = skip_taskbar;
    message.data.data32[3] = source_application;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Runs an action at every showing of a window. The show event comes just
// before the window is mapped: `after_map` puts the action off to the next
// turn of the event loop, when the window is mapped and managed.
class OnEachShow final : public QObject {
public:
    OnEachShow(QWidget* window, void (*action)(QWidget*), bool after_map)
        : QObject(window), action_(action), after_map_(after_map)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            if (after_map_)
                QTimer::singleShot(0, window, [window, action = action_] { action(window); });
            else
                action_(window);
        }
        return false;
    }

private:
    void (*action_)(QWidget*);
    bool after_map_;
};

// Runs the action now if the window is shown already, and at every showing.
void at_each_showing(QWidget* window, void (*action)(QWidget*), bool after_map)
{
    if (!x11_connection())
        return;
    new OnEachShow(window, action, after_map);
    if (window->isVisible())
        action(window);
}

// Empties the names a window manager or a taskbar shows for the window.
void clear_window_names(QWidget* window)
{
    xcb_connection_t* connection = x11_connection();
    if (!connection)
        return;
    const xcb_atom_t utf8 = intern_atom(connection, "UTF8_STRING");
    const auto id = xcb_window_t(window->winId());
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
        const xcb_atom_t atom = intern_atom(connection, name);
        if (atom != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, utf8, 8, 0, "");
    }
    for (xcb_atom_t atom : {xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_WM_ICON_NAME)})
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
}

} // namespace
#endif

void show_in_taskbar_unnamed(QWidget* window)
{
#ifdef SOZ_HAVE_XCB
    // After Qt has written the names of its own, just before the mapping.
    at_each_showing(window, clear_window_names, false);
#else
    (void)window;
#endif
}

void keep_out_of_taskbar(QWidget* window)
{
#ifdef SOZ_HAVE_XCB
    at_each_showing(window, request_skip_taskbar, true);
#else
    (void)window;
#endif
}

} // namespace ui
