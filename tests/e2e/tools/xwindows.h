/* What the small X tools of the end-to-end tests share: finding a top-level window by its title
 * and type, reading one of its properties, and sending it a client message. */
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

/* Windows may go away while a tool walks the tree; that is no failure of the tool. */
static inline int xw_ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

/* The display, with errors of windows that went away ignored; NULL, said on stderr, when it
 * cannot be opened. */
static inline Display* xw_open(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d)
    fprintf(stderr, "cannot open the display\n");
  else
    XSetErrorHandler(xw_ignore_errors);
  return d;
}

/* The first 32-bit item of a window's property, or `fallback` when it has none. */
static inline long xw_first_item(Display* d, Window w, Atom property, Atom type_wanted, long fallback) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long item = fallback;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type_wanted, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    if (n > 0) item = (long)((Atom*)data)[0];
    XFree(data);
  }
  return item;
}

static inline int xw_title_is(Display* d, Window w, const char* want) {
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

/* Menus and a toolkit's hidden helper windows can carry a window's title; only a normal window
 * is the one a user sees. `untyped` says what a window without a type counts as. */
static inline int xw_is_normal(Display* d, Window w, int untyped) {
  Atom wm_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  long type = xw_first_item(d, w, wm_type, XA_ATOM, -1);
  return type == -1 ? untyped : (Atom)type == normal;
}

static inline void xw_send_message(Display* d, Window to, Atom type, long l0, long l1, long l2, long l3,
                            long l4) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(d, to, False, NoEventMask, &ev);
  XFlush(d);
}

/* Visits `w` and every window below it, depth first, until `visit` answers non-zero; answers
 * whether a visit stopped the walk. */
static inline int xw_walk(Display* d, Window w, int (*visit)(Display*, Window, void*), void* ctx) {
  if (visit(d, w, ctx)) return 1;
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  int stopped = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !stopped; ++i)
      stopped = xw_walk(d, children[i], visit, ctx);
    if (children) XFree(children);
  }
  return stopped;
}
