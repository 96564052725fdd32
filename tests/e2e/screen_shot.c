/* The whole X screen as a binary PPM picture on standard output, for the end-to-end tests that
   look at what the program's own browser window shows (the X server of the test: DISPLAY). With
   a window id as its argument it prints that window's place on the screen instead: "x y width
   height" (a window manager's frame around it left out). With "close" and a window id it asks the
   window manager to close that window, as its close button does (_NET_CLOSE_WINDOW). With
   "unmaximize" and a window id it asks the window manager to give that window its own size again
   (_NET_WM_STATE). With "listed" it prints the windows the window manager lists (_NET_CLIENT_LIST),
   one id a line. With "monitors" and rectangles "<width>x<height>+<left>+<top>" it makes those the
   X server's monitors (XRandR), the first the primary one on the server's output, the others
   without an output of their own (as a desk of two monitors is made on Xvfb, which has one);
   libXrandr is loaded at run time, as the program does. With "frame" and a window id it prints the
   root's child that holds that window (the window manager's frame around it, or the window
   itself): "id x y width height shown override-redirect". */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

/* The XRandR 1.5 records this tool uses (Xrandr.h). */
typedef struct {
  Atom name;
  Bool primary, automatic;
  int noutput, x, y, width, height, mwidth, mheight;
  unsigned long* outputs;
} RandrMonitor;
typedef struct {
  Time timestamp, configTimestamp;
  int ncrtc;
  unsigned long* crtcs;
  int noutput;
  unsigned long* outputs;
} RandrResources;

static int SetMonitors(Display* dpy, int count, char** rects) {
  void* lib = dlopen("libXrandr.so.2", RTLD_NOW);
  RandrMonitor* (*allocate)(Display*, int) = lib ? (RandrMonitor * (*)(Display*, int)) dlsym(lib, "XRRAllocateMonitor") : NULL;
  void (*set)(Display*, Window, RandrMonitor*) = lib ? (void (*)(Display*, Window, RandrMonitor*))dlsym(lib, "XRRSetMonitor") : NULL;
  RandrResources* (*resources)(Display*, Window) =
      lib ? (RandrResources * (*)(Display*, Window)) dlsym(lib, "XRRGetScreenResources") : NULL;
  if (!allocate || !set || !resources) {
    fprintf(stderr, "screen_shot: no XRandR\n");
    return 1;
  }
  RandrResources* res = resources(dpy, DefaultRootWindow(dpy));
  for (int i = 0; i < count; i++) {
    int w = 0, h = 0, x = 0, y = 0;
    if (sscanf(rects[i], "%dx%d+%d+%d", &w, &h, &x, &y) != 4) {
      fprintf(stderr, "screen_shot: not a rectangle: %s\n", rects[i]);
      return 1;
    }
    const int withOutput = i == 0 && res && res->noutput > 0;
    RandrMonitor* m = allocate(dpy, withOutput);
    char name[32];
    snprintf(name, sizeof name, "M%d", i + 1);
    m->name = XInternAtom(dpy, name, False);
    m->primary = i == 0;
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4; /* millimetres: about 100 dots an inch */
    m->mheight = h / 4;
    m->noutput = withOutput;
    if (withOutput) m->outputs[0] = res->outputs[0];
    set(dpy, DefaultRootWindow(dpy), m);
    XFree(m);
  }
  XSync(dpy, False);
  return 0;
}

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
  if (argc > 1 && argv[1][0] == 'm') return SetMonitors(dpy, argc - 2, argv + 2);
  if (argc > 2 && argv[1][0] == 'f') {
    Window w = (Window)strtoul(argv[2], NULL, 0), parent = None, *children = NULL, child;
    unsigned n = 0;
    int x = 0, y = 0;
    for (;;) {
      if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 1;
      if (children) XFree(children);
      if (parent == root || parent == None) break;
      w = parent;
    }
    if (!XGetWindowAttributes(dpy, w, &attr) || !XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) return 1;
    printf("%lu %d %d %d %d %d %d\n", w, x, y, attr.width, attr.height, attr.map_state == IsViewable,
           attr.override_redirect);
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
