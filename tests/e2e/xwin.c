/* xwin: the few X11 window operations the end-to-end tests need that the
 * command-line tools do not offer, or offer only with surprises:
 *
 *   xwin find CLASS TITLE       ids of the top-level windows on the screen
 *                               (mapped) whose class and title are exactly
 *                               these (xdotool matches substrings, ignoring
 *                               case)
 *   xwin close WINDOW           press the close button: send the ICCCM
 *                               WM_DELETE_WINDOW message, as a window manager
 *                               does (xdotool windowclose destroys the window)
 *   xwin grab WINDOW            the window's pixels as a binary PPM on stdout
 *   xwin wait-pixel WINDOW X Y RRGGBB MILLISECONDS
 *                               poll until pixel X,Y shows the colour; exits 1
 *                               when the time runs out first
 *
 * Exit status 0 on success, 1 when nothing matched, 2 on a usage or X error. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xwindows.h"

static int xErrorSeen = 0;

/* Notes an X error instead of letting Xlib end the process, so that a window
 * that vanished mid-way gives an exit status rather than a crash. */
static int noteXError(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  xErrorSeen = 1;
  return 0;
}

static Window parseWindow(const char* text) { return (Window)strtoul(text, NULL, 0); }

/* Prints the ids of the matching windows, one a line. */
static int findWindows(Display* display, const char* wantedClass, const char* wantedTitle) {
  Window found[64];
  int count = xwFindTopLevel(display, wantedClass, wantedTitle, found, 64), i;
  if (count < 0) return 2;
  for (i = 0; i < count && i < 64; ++i) printf("%lu\n", (unsigned long)found[i]);
  return count > 0 ? 0 : 1;
}

static int sendCloseRequest(Display* display, Window window) {
  xwSendCloseRequest(display, window);
  return xErrorSeen ? 2 : 0;
}

/* The 8-bit value of one colour channel of an image pixel, from its mask. */
static unsigned channel(unsigned long pixel, unsigned long mask) {
  int shift = 0;
  unsigned long value;
  if (!mask) return 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  value = (pixel >> shift) & mask;
  return (unsigned)(value * 255 / mask);
}

static unsigned long rgbOf(XImage* image, int x, int y) {
  unsigned long pixel = XGetPixel(image, x, y);
  return (unsigned long)channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
         channel(pixel, image->blue_mask);
}

static XImage* windowImage(Display* display, Window window, int x, int y, unsigned width, unsigned height) {
  XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
  XSync(display, False);
  return xErrorSeen ? NULL : image;
}

static int grabWindow(Display* display, Window window) {
  XWindowAttributes attributes;
  XImage* image;
  int x, y;
  if (!XGetWindowAttributes(display, window, &attributes)) return 2;
  image = windowImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height);
  if (!image) return 2;
  printf("P6\n%d %d\n255\n", attributes.width, attributes.height);
  for (y = 0; y < attributes.height; ++y) {
    for (x = 0; x < attributes.width; ++x) {
      unsigned long rgb = rgbOf(image, x, y);
      putchar((int)(rgb >> 16 & 0xff));
      putchar((int)(rgb >> 8 & 0xff));
      putchar((int)(rgb & 0xff));
    }
  }
  XDestroyImage(image);
  return fflush(stdout) == 0 ? 0 : 2;
}

static double secondsNow(void) { return (double)xwMonotonicNs() / 1e9; }

static int waitForPixel(Display* display, Window window, int x, int y, unsigned long wanted,
                        long milliseconds) {
  const struct timespec pause = {0, 1000000};
  double deadline = secondsNow() + (double)milliseconds / 1000.0;
  do {
    XImage* image = windowImage(display, window, x, y, 1, 1);
    int matched;
    if (!image) return 2;
    matched = rgbOf(image, 0, 0) == wanted;
    XDestroyImage(image);
    if (matched) return 0;
    nanosleep(&pause, NULL);
  } while (secondsNow() < deadline);
  return 1;
}

int main(int argc, char* argv[]) {
  Display* display;
  int status = 2;
  if (argc < 3) {
    fprintf(stderr,
            "usage: xwin find CLASS TITLE | close WINDOW | grab WINDOW | wait-pixel WINDOW X Y RRGGBB MS\n");
    return 2;
  }
  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xwin: cannot open display\n");
    return 2;
  }
  XSetErrorHandler(noteXError);
  if (strcmp(argv[1], "find") == 0 && argc == 4) {
    status = findWindows(display, argv[2], argv[3]);
  } else if (strcmp(argv[1], "close") == 0) {
    status = sendCloseRequest(display, parseWindow(argv[2]));
  } else if (strcmp(argv[1], "grab") == 0) {
    status = grabWindow(display, parseWindow(argv[2]));
  } else if (strcmp(argv[1], "wait-pixel") == 0 && argc == 7) {
    status = waitForPixel(display, parseWindow(argv[2]), atoi(argv[3]), atoi(argv[4]),
                          strtoul(argv[5], NULL, 16), atol(argv[6]));
  } else {
    fprintf(stderr, "xwin: unknown command %s\n", argv[1]);
  }
  XCloseDisplay(display);
  return status;
}
