/* Presses exactly the key codes it is told, through XTest, and grabs keys as another client
 * would; the end-to-end tests of the activation keys use it.
 * keys KEYSYM...: "+Name" presses, "-Name" releases, "=Name" presses and releases; a name
 *   "#108" is that key code, whatever the layout puts on it.
 * keys grab MODS NAME: another client's grab of the combination (MODS: letters C, A, S or -);
 *   exits 0 when it got it, 3 when someone else holds it.
 * keys hold MODS NAME: grabs it, prints "held", and keeps it until its input closes.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int failed;
static int on_error(Display* d, XErrorEvent* e) { (void)d; failed = e->error_code; return 0; }
static unsigned mods(const char* s) {
  unsigned m = 0;
  for (; *s; ++s) m |= *s == 'C' ? ControlMask : *s == 'A' ? Mod1Mask : *s == 'S' ? ShiftMask : 0;
  return m;
}
static KeyCode code(Display* d, const char* name) {
  if (name[0] == '#') return (KeyCode)atoi(name + 1);
  KeySym sym = XStringToKeysym(name);
  KeyCode c = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  if (!c) { fprintf(stderr, "no key %s\n", name); _exit(2); }
  return c;
}
int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d || argc < 2) return 2;
  XSetErrorHandler(on_error);
  if (strcmp(argv[1], "grab") == 0 || strcmp(argv[1], "hold") == 0) {
    XGrabKey(d, code(d, argv[3]), mods(argv[2]), DefaultRootWindow(d), False, GrabModeAsync,
             GrabModeAsync);
    XSync(d, False);
    if (failed) return 3;
    if (strcmp(argv[1], "hold") == 0) {
      char c;
      printf("held\n");
      fflush(stdout);
      while (read(0, &c, 1) > 0) {}
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    KeyCode c = code(d, argv[i] + 1);
    if (argv[i][0] != '-') XTestFakeKeyEvent(d, c, True, CurrentTime);
    if (argv[i][0] != '+') XTestFakeKeyEvent(d, c, False, CurrentTime);
    XSync(d, False);
    usleep(20000);
  }
  XCloseDisplay(d);
  return failed ? 1 : 0;
}
