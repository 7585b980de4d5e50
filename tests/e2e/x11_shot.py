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
