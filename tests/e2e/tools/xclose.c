/* Sends a window manager's close request (WM_DELETE_WINDOW) to every top-level window whose
 * title is the given text, as clicking a title bar's close button would. Exits 1 when no
 * window has that title. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int title_is(Display* d, Window w, const char* want) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int match = 0;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    match = strcmp((const char*)data, want) == 0;
    XFree(data);
  }
  return match;
}

/* A window manager offers a close button on normal windows only; menus and a toolkit's hidden
 * helper windows can carry the same title. A window without a type counts as normal. */
static int is_normal(Display* d, Window w) {
  Atom wm_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int result = 1;
  if (XGetWindowProperty(d, w, wm_type, 0, 1, False, XA_ATOM, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    result = n > 0 && ((Atom*)data)[0] == normal;
    XFree(data);
  }
  return result;
}

/* Windows may go away while the tree is walked; that is no failure of the close request. */
static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static int close_matching(Display* d, Window w, const char* want, Atom protocols, Atom del) {
  int closed = 0;
  if (title_is(d, w, want) && is_normal(d, w)) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)del;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    closed = 1;
  }
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i)
      closed += close_matching(d, children[i], want, protocols, del);
    if (children) XFree(children);
  }
  return closed;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  int closed = close_matching(d, DefaultRootWindow(d), argv[1], protocols, del);
  XSync(d, False);
  XCloseDisplay(d);
  return closed ? 0 : 1;
}
