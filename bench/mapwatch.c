/* Reports when top-level windows are mapped, for the start-up figures.
 *
 * Prints "ready" once it watches the display ($DISPLAY), then one line "PID SECONDS" for each
 * top-level window mapped afterwards: the window's _NET_WM_PID (0 when unset) and the wall-clock
 * time (CLOCK_REALTIME, seconds since the epoch) at which the X server's MapNotify arrived. With
 * a reparenting window manager this is the moment the manager maps the client's window. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

static int ignore_errors(Display* display, XErrorEvent* event) {
  (void)display, (void)event;
  return 0; /* windows may be gone before we look at them */
}

static unsigned long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  unsigned long pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    pid = *(unsigned long*)data;
  }
  if (data) XFree(data);
  return pid;
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "mapwatch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display);
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
        !event.xcreatewindow.override_redirect) {
      XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
    } else if (event.type == MapNotify && event.xmap.event == event.xmap.window &&
               !event.xmap.override_redirect) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      unsigned long pid = window_pid(display, event.xmap.window, pid_atom);
      printf("%lu %ld.%09ld\n", pid, (long)now.tv_sec, now.tv_nsec);
      fflush(stdout);
    }
  }
}
