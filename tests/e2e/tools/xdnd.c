/* Drops files on a window the way a file manager does, over the XDND protocol: enter, a position
 * at the window's centre, drop, then hands over the "text/uri-list" when the target asks.
 * xdnd TITLE URI...: drops the URIs on the normal top-level window titled TITLE.
 * Prints one line per step the target took ("accepted" or "refused", "fetched", "finished") and
 * exits 0 when the target fetched the data, 1 when it did not, 2 on a usage or set-up error. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "xwindows.h"

static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_leave, a_selection,
    a_copy, a_uri_list;

static long dnd_version(Display* d, Window w) {
  return xw_first_item(d, w, a_aware, AnyPropertyType, -1);
}

struct target_search {
  const char* title;
  Window found;
};

static int is_target(Display* d, Window w, void* ctx) {
  struct target_search* search = ctx;
  XWindowAttributes attrs;
  if (xw_title_is(d, w, search->title) && xw_is_normal(d, w, 0) && dnd_version(d, w) >= 0 &&
      XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable)
    search->found = w;
  return search->found != None;
}

static Window find_target(Display* d, Window w, const char* title) {
  struct target_search search = {title, None};
  xw_walk(d, w, is_target, &search);
  return search.found;
}

static long now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec * 1000L + tv.tv_usec / 1000;
}

/* Waits up to `ms` for the next event; 0 when none came. */
static int next_event(Display* d, XEvent* ev, long ms) {
  long end = now_ms() + ms;
  for (;;) {
    if (XPending(d)) {
      XNextEvent(d, ev);
      return 1;
    }
    long left = end - now_ms();
    if (left <= 0) return 0;
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, (int)left);
  }
}

/* A server timestamp: the target converts the selection at the time we name, and the server
 * refuses a conversion at a time before the selection was owned. */
static Time server_time(Display* d, Window w) {
  XEvent ev;
  XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, NULL, 0);
  for (;;) {
    XWindowEvent(d, w, PropertyChangeMask, &ev);
    if (ev.type == PropertyNotify) return ev.xproperty.time;
  }
}

static void answer_request(Display* d, XSelectionRequestEvent* req, const char* list) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = req->requestor;
  reply.xselection.selection = req->selection;
  reply.xselection.target = req->target;
  reply.xselection.time = req->time;
  reply.xselection.property = None;
  if (req->target == a_uri_list) {
    Atom property = req->property != None ? req->property : req->target;
    XChangeProperty(d, req->requestor, property, a_uri_list, 8, PropModeReplace,
                    (const unsigned char*)list, (int)strlen(list));
    reply.xselection.property = property;
  }
  XSendEvent(d, req->requestor, False, NoEventMask, &reply);
  XFlush(d);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s TITLE URI...\n", argv[0]);
    return 2;
  }
  Display* d = xw_open();
  if (!d) return 2;
  a_aware = XInternAtom(d, "XdndAware", False);
  a_enter = XInternAtom(d, "XdndEnter", False);
  a_position = XInternAtom(d, "XdndPosition", False);
  a_status = XInternAtom(d, "XdndStatus", False);
  a_drop = XInternAtom(d, "XdndDrop", False);
  a_finished = XInternAtom(d, "XdndFinished", False);
  a_leave = XInternAtom(d, "XdndLeave", False);
  a_selection = XInternAtom(d, "XdndSelection", False);
  a_copy = XInternAtom(d, "XdndActionCopy", False);
  a_uri_list = XInternAtom(d, "text/uri-list", False);

  Window root = DefaultRootWindow(d);
  Window target = find_target(d, root, argv[1]);
  if (target == None) {
    fprintf(stderr, "no visible drop target titled %s\n", argv[1]);
    return 2;
  }
  long version = dnd_version(d, target);
  if (version > 5) version = 5;

  /* The uri-list format: one URI per line, each ending in CR LF. */
  size_t size = 1;
  for (int i = 2; i < argc; ++i) size += strlen(argv[i]) + 2;
  char* list = calloc(size, 1);
  for (int i = 2; i < argc; ++i) {
    strcat(list, argv[i]);
    strcat(list, "\r\n");
  }

  Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  Time time = server_time(d, source);
  XSetSelectionOwner(d, a_selection, source, time);

  XWindowAttributes attrs;
  XGetWindowAttributes(d, target, &attrs);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, target, root, attrs.width / 2, attrs.height / 2, &x, &y, &child);
  XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);

  xw_send_message(d, target, a_enter, (long)source, version << 24, (long)a_uri_list, 0, 0);

  /* A hand moves the pointer over the window for a while before letting go: each position
   * waits for the target's status, and the drop follows the last one the target accepted. */
  enum { kMoves = 8 };
  int moves = 0, accepted = 0, dropped = 0, fetched = 0, finished = 0, waiting = 0;
  long deadline = now_ms() + 5000;
  XEvent ev;
  while (!finished && now_ms() < deadline) {
    if (!waiting && !dropped) {
      if (moves < kMoves) {
        xw_send_message(d, target, a_position, (long)source, 0, ((long)(x + moves) << 16) | y,
                        (long)time, (long)a_copy);
        ++moves;
        waiting = 1;
      } else if (accepted) {
        xw_send_message(d, target, a_drop, (long)source, 0, (long)time, 0, 0);
        dropped = 1;
      } else {
        break;
      }
    }
    if (!next_event(d, &ev, deadline - now_ms())) break;
    if (ev.type == SelectionRequest) {
      answer_request(d, &ev.xselectionrequest, list);
      if (ev.xselectionrequest.target == a_uri_list && !fetched) {
        fetched = 1;
        printf("fetched\n");
      }
    } else if (ev.type == ClientMessage && ev.xclient.message_type == a_status && waiting) {
      int now_accepted = (ev.xclient.data.l[1] & 1) != 0;
      if (now_accepted != accepted || moves == 1)
        printf("%s\n", now_accepted ? "accepted" : "refused");
      accepted = now_accepted;
      waiting = 0;
      struct timespec pause = {0, 30 * 1000 * 1000};
      nanosleep(&pause, NULL);
    } else if (ev.type == ClientMessage && ev.xclient.message_type == a_finished) {
      finished = 1;
      printf("finished\n");
    }
    fflush(stdout);
  }
  if (!dropped) xw_send_message(d, target, a_leave, (long)source, 0, 0, 0, 0);
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  free(list);
  return fetched ? 0 : 1;
}
