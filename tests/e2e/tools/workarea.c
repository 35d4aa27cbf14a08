/* Announces a work area on the root window as a window manager does, with none running: the
 * root names itself as the manager's check window and lists the work area as supported, so that
 * applications read it and no window manager corrects where they put their windows.
 * Usage: qw-workarea X Y WIDTH HEIGHT, or qw-workarea with no arguments to take it away. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

#include "xwindows.h"

int main(int argc, char** argv) {
  if (argc != 1 && argc != 5) {
    fprintf(stderr, "usage: %s [X Y WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  Display* d = xw_open();
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
  if (argc == 1) {
    XDeleteProperty(d, root, check);
    XDeleteProperty(d, root, supported);
    XDeleteProperty(d, root, workarea);
  } else {
    long area[4];
    for (int i = 0; i < 4; i++) area[i] = strtol(argv[i + 1], NULL, 10);
    XChangeProperty(d, root, check, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&root, 1);
    XChangeProperty(d, root, supported, XA_ATOM, 32, PropModeReplace, (unsigned char*)&workarea, 1);
    XChangeProperty(d, root, workarea, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)area, 4);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
