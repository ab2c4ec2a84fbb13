// Activating another program's window through the X11 window manager.
#include <QGuiApplication>

#include <X11/Xlib.h>

#include <cstdint>

namespace mpu::pages {

namespace {

bool gBadWindow = false;

int NoteBadWindow(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) gBadWindow = true;
  return 0;
}

}  // namespace

// Asks the window manager to activate `window` (a _NET_ACTIVE_WINDOW
// message to the root window, as a pager does for the user). False when
// there is no X11 display or the id names no window on it.
bool ActivateX11Window(std::uint32_t window) {
  if (window == 0) return false;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (display == nullptr) return false;

  // Whether the window exists, without the default handler ending the
  // program on BadWindow.
  XSync(display, False);
  gBadWindow = false;
  const auto previous = XSetErrorHandler(NoteBadWindow);
  XWindowAttributes attributes;
  const Status found = XGetWindowAttributes(display, window, &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (found == 0 || gBadWindow) return false;

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a tool acting for the user
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return true;
}

}  // namespace mpu::pages
