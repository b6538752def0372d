/*
 * Finds windows by class and title, asks a window to close, and reads a clock for timing. The
 * functions keep no state of their own; the caller opens the display and passes it in.
 */
#include "xwindows.h"

#include <X11/Xutil.h>
#include <string.h>
#include <time.h>

/* True when window is mapped and its class (unless wantedClass is NULL) and
 * title are exactly these. */
static int windowMatches(Display* display, Window window, const char* wantedClass, const char* wantedTitle) {
  XWindowAttributes attributes;
  XClassHint hint = {NULL, NULL};
  char* title = NULL;
  int classMatches = wantedClass == NULL;
  int titleMatches = 0;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  if (!classMatches && XGetClassHint(display, window, &hint)) {
    /* Either the instance name or the class name may match. Xlib allocated both strings, so both
       are freed here. */
    classMatches = (hint.res_name && strcmp(hint.res_name, wantedClass) == 0) ||
                   (hint.res_class && strcmp(hint.res_class, wantedClass) == 0);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (XFetchName(display, window, &title) && title) {
    titleMatches = strcmp(title, wantedTitle) == 0;
    XFree(title);
  }
  return classMatches && titleMatches;
}

/* Looks at the direct children of the root window. The result counts every match, even past
   capacity: 70 matches with room for 64 store 64 and return 70, so callers must bound their loop.
   A failed query gives -1. */
int xwFindTopLevel(Display* display, const char* wantedClass, const char* wantedTitle, Window* found,
                   int capacity) {
  Window root, parent, *children = NULL;
  unsigned int count = 0, i;
  int matches = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return -1;
  for (i = 0; i < count; ++i) {
    if (windowMatches(display, children[i], wantedClass, wantedTitle)) {
      if (matches < capacity) found[matches] = children[i];
      ++matches;
    }
  }
  if (children) XFree(children);
  return matches;
}

void xwSendCloseRequest(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  /* Waits until the server has handled the request, so an X error reaches the caller's handler
     before this returns. */
  XSync(display, False);
}

int64_t xwMonotonicNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  /* The cast makes the product 64 bits wide; three seconds in nanoseconds already exceed 32 bits. */
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}
