/* Sends a window manager's close request (WM_DELETE_WINDOW) to every top-level window whose
 * title is the given text, as clicking a title bar's close button would. Exits 1 when no
 * window has that title. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xwindows.h"

struct close_request {
  const char* title;
  Atom protocols, del;
  int closed;
};

static int close_if_matching(Display* d, Window w, void* ctx) {
  struct close_request* req = ctx;
  if (xw_title_is(d, w, req->title) && xw_is_normal(d, w, 1)) {
    xw_send_message(d, w, req->protocols, (long)req->del, CurrentTime, 0, 0, 0);
    req->closed++;
  }
  return 0;  // every window with the title gets the request
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  Display* d = xw_open();
  if (!d) return 2;
  struct close_request req = {argv[1], XInternAtom(d, "WM_PROTOCOLS", False),
                              XInternAtom(d, "WM_DELETE_WINDOW", False), 0};
  xw_walk(d, DefaultRootWindow(d), close_if_matching, &req);
  XSync(d, False);
  XCloseDisplay(d);
  return req.closed ? 0 : 1;
}
