"""Grabs a rectangle of the X screen into a PNG file, with ctypes over libX11 and the
standard library (no image modules needed)."""
import ctypes
import ctypes.util
import os
import struct
import zlib

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


def _shift(mask):
    s = 0
    while mask and not (mask & 1):
        mask >>= 1
        s += 1
    return s


def grab_png(path, x, y, width, height, display=None):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    name = (display or os.environ.get("DISPLAY", "")).encode()
    dpy = x11.XOpenDisplay(name)
    if not dpy:
        raise RuntimeError("cannot open display %r" % name)
    try:
        img_p = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), x, y, width, height, ALL_PLANES, ZPIXMAP)
        if not img_p:
            raise RuntimeError("XGetImage failed")
        img = img_p.contents
        if img.bits_per_pixel != 32:
            raise RuntimeError("unsupported pixel size %d" % img.bits_per_pixel)
        rs, gs, bs = _shift(img.red_mask), _shift(img.green_mask), _shift(img.blue_mask)
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        rows = []
        for row in range(img.height):
            line = bytearray([0])
            words = struct.unpack_from("<%dI" % img.width, raw, row * img.bytes_per_line)
            for p in words:
                line += bytes(((p >> rs) & 0xFF, (p >> gs) & 0xFF, (p >> bs) & 0xFF))
            rows.append(bytes(line))
        x11.XFree(img.data)
        x11.XFree(img_p)
    finally:
        x11.XCloseDisplay(dpy)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        f.write(chunk(b"IEND", b""))


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33


def close_window(title, display=None):
    """Asks every top-level window with that title to close, as a window manager's close
    button does (WM_DELETE_WINDOW). Returns how many windows were asked."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    name = (display or os.environ.get("DISPLAY", "")).encode()
    dpy = x11.XOpenDisplay(name)
    if not dpy:
        raise RuntimeError("cannot open display %r" % name)
    asked = 0
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not x11.XQueryTree(dpy, x11.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                              ctypes.byref(children), ctypes.byref(count)):
            return 0
        protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        delete = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        for i in range(count.value):
            win = children[i]
            wm_name = ctypes.c_char_p()
            if x11.XFetchName(dpy, win, ctypes.byref(wm_name)) and wm_name.value is not None:
                matches = wm_name.value.decode(errors="replace") == title
                x11.XFree(wm_name)
                if matches:
                    ev = XEvent()
                    ev.xclient.type = CLIENT_MESSAGE
                    ev.xclient.window = win
                    ev.xclient.message_type = protocols
                    ev.xclient.format = 32
                    ev.xclient.data[0] = delete
                    x11.XSendEvent(dpy, win, 0, 0, ctypes.byref(ev))
                    asked += 1
        if children:
            x11.XFree(children)
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)
    return asked
