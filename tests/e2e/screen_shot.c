/* The whole X screen as a binary PPM picture on standard output, for the end-to-end tests that
   look at what the program's own browser window shows (the X server of the test: DISPLAY). With
   a window id as its argument it prints that window's place on the screen instead: "x y width
   height" (a window manager's frame around it left out). With "close" and a window id it asks the
   window manager to close that window, as its close button does (_NET_CLOSE_WINDOW). With
   "unmaximize" and a window id it asks the window manager to give that window its own size again
   (_NET_WM_STATE). With "listed" it prints the windows the window manager lists (_NET_CLIENT_LIST),
   one id a line. */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "screen_shot: no X display\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attr;
  if (argc > 2 && (argv[1][0] == 'c' || argv[1][0] == 'u')) {
    XEvent ev = {0};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = (Window)strtoul(argv[2], NULL, 0);
    ev.xclient.format = 32;
    if (argv[1][0] == 'c') {
      ev.xclient.message_type = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
      ev.xclient.data.l[0] = CurrentTime;
      ev.xclient.data.l[1] = 2; /* from a pager or a button: honoured */
    } else {
      ev.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
      ev.xclient.data.l[0] = 0; /* remove */
      ev.xclient.data.l[1] = (long)XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
      ev.xclient.data.l[2] = (long)XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
      ev.xclient.data.l[3] = 2; /* from a pager: honoured */
    }
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XCloseDisplay(dpy);
    return 0;
  }
  if (argc > 1 && argv[1][0] == 'l') {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = NULL;
    if (XGetWindowProperty(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) == Success && data) {
      for (unsigned long i = 0; i < n && format == 32; i++) printf("%lu\n", ((Window*)data)[i]);
      XFree(data);
    }
    return 0;
  }
  if (argc > 1) {
    Window w = (Window)strtoul(argv[1], NULL, 0), child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(dpy, w, &attr) || !XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) return 1;
    printf("%d %d %d %d\n", x, y, attr.width, attr.height);
    return 0;
  }
  if (!XGetWindowAttributes(dpy, root, &attr)) return 1;
  XImage* image = XGetImage(dpy, root, 0, 0, (unsigned)attr.width, (unsigned)attr.height, AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "screen_shot: the screen could not be read\n");
    return 1;
  }
  unsigned char* row = malloc((size_t)attr.width * 3);
  if (!row) return 1;
  printf("P6\n%d %d\n255\n", attr.width, attr.height);
  for (int y = 0; y < attr.height; y++) {
    for (int x = 0; x < attr.width; x++) {
      unsigned long px = XGetPixel(image, x, y);
      row[x * 3] = (unsigned char)((px & image->red_mask) >> __builtin_ctzl(image->red_mask));
      row[x * 3 + 1] = (unsigned char)((px & image->green_mask) >> __builtin_ctzl(image->green_mask));
      row[x * 3 + 2] = (unsigned char)((px & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
    }
    fwrite(row, 3, (size_t)attr.width, stdout);
  }
  free(row);
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return fflush(stdout) == 0 ? 0 : 1;
}
