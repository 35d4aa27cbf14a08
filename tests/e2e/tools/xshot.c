/* Writes what the X server shows of a window, as a binary PPM (P6), for the end-to-end tests
 * that compare the screen with what the page drew. Usage: qw-xshot WINDOW-ID FILE [X Y W H]
 * WINDOW-ID "root" reads the screen itself, with every window on it as shown; X Y W H reads
 * that rectangle of the window only. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    fprintf(stderr, "usage: qw-xshot WINDOW-ID FILE [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window w = strcmp(argv[1], "root") == 0 ? DefaultRootWindow(d) : (Window)strtoul(argv[1], NULL, 0);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) {
    fprintf(stderr, "no window %s\n", argv[1]);
    return 1;
  }
  int x = 0, y = 0;
  if (argc == 7) {
    x = atoi(argv[3]);
    y = atoi(argv[4]);
    a.width = atoi(argv[5]);
    a.height = atoi(argv[6]);
  }
  XImage* image = XGetImage(d, w, x, y, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "cannot read the window's pixels\n");
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 1;
  }
  fprintf(out, "P6\n%d %d\n255\n", a.width, a.height);
  for (int y = 0; y < a.height; y++) {
    for (int x = 0; x < a.width; x++) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(unsigned char)((p & image->red_mask) >> 16),
                              (unsigned char)((p & image->green_mask) >> 8),
                              (unsigned char)(p & image->blue_mask)};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
  XDestroyImage(image);
  XCloseDisplay(d);
  return 0;
}
