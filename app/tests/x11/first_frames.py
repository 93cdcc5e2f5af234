#!/usr/bin/env python3
"""The program's window in its first seconds, frame by frame, on the test
display: a German user (LANG=de_DE.UTF-8) with the dark theme saved, at a
first start (the onboarding) and at a later one (the window's views). Every
frame the window shows is read back from the X server as fast as it changes;
none may be black, light, or English. English is told by the window's left
column (the side bar or the onboarding's step list), compared with the same
start under LANG=en_US.UTF-8.

Usage: first_frames.py <voxlane binary> <folder for the frames> [--keep-going]
Prints the time from the launch to the window's mapping and to its first
painted frame; writes the frames it judged as PNG files.
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

CAPTURE_SECONDS = 4.0
MAX_FRAMES = 150  # distinct frames kept; a spinner would otherwise fill the memory
WINDOW_WAIT_SECONDS = 60.0
LEFT_COLUMN = 180  # px of the side bar or step list compared between languages


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class Display:
    IS_VIEWABLE = 2
    Z_PIXMAP = 2
    ALL_PLANES = 0xFFFFFFFF

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        self.x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("no display")
        self.root = self.x.XDefaultRootWindow(self.d)

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out

    def name(self, window):
        text = ctypes.c_char_p()
        if not self.x.XFetchName(self.d, window, ctypes.byref(text)) or not text.value:
            return ""
        value = text.value.decode("utf-8", "replace")
        return value

    def attributes(self, window):
        a = XWindowAttributes()
        return a if self.x.XGetWindowAttributes(self.d, window, ctypes.byref(a)) else None

    def find_window(self, prefix):
        stack = [self.root]
        while stack:
            w = stack.pop()
            if w != self.root and self.name(w).startswith(prefix):
                return w
            stack.extend(self.children(w))
        return None

    def grab(self, window, width, height):
        image = self.x.XGetImage(self.d, window, 0, 0, width, height, self.ALL_PLANES, self.Z_PIXMAP)
        if not image:
            return None
        im = image.contents
        size = im.bytes_per_line * im.height
        data = ctypes.string_at(im.data, size)
        stride = im.bytes_per_line
        self.x.XFree(im.data)
        self.x.XFree(image)
        return data, stride


def png(path, data, stride, width, height):
    rows = b"".join(b"\0" + bytes(data[y * stride + x * 4 + c] for x in range(width) for c in (2, 1, 0))
                    for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def pixels(data, stride, width, height, step=4, x_end=None):
    x_end = width if x_end is None else min(width, x_end)
    for y in range(0, height, step):
        row = y * stride
        for x in range(0, x_end, step):
            i = row + x * 4
            yield data[i + 2], data[i + 1], data[i]


def judge(data, stride, width, height):
    """(kind, detail): black, one colour, or painted; light or dark by the
    colour that most of the window has."""
    counts = {}
    for p in pixels(data, stride, width, height):
        counts[p] = counts.get(p, 0) + 1
    background, n = max(counts.items(), key=lambda kv: kv[1])
    r, g, b = background
    light = 0.2126 * r + 0.7152 * g + 0.0722 * b > 128
    colour = "#%02x%02x%02x" % background
    if len(counts) == 1:
        return ("black" if background == (0, 0, 0) else "blank", colour, light)
    return ("painted", colour, light)


def left_signature(data, stride, width, height):
    return bytes(v for p in pixels(data, stride, width, height, step=2, x_end=LEFT_COLUMN) for v in p)


def blank(signature):
    # A strip of one colour says nothing about the language: the first
    # start's loading frame has only its centred heading.
    return all(signature[i:i + 3] == signature[0:3] for i in range(0, len(signature), 3))


def differs(a, b):
    if len(a) != len(b):
        return 1.0
    changed = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
    return changed / (len(a) / 3)


def run(program, lang, settings, label, folder):
    home = tempfile.mkdtemp(prefix="voxlane-frames.")
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data", XDG_STATE_HOME=f"{home}/state",
               XDG_RUNTIME_DIR=f"{home}/run", LANG=lang, LANGUAGE="", LC_ALL="", LC_MESSAGES="")
    for key in ("VOXLANE_SINGLE_INSTANCE", "VOXLANE_STAMP_FILE", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(key, None)
    os.makedirs(f"{home}/run", mode=0o700)
    config = f"{home}/config/com.velkorin.voxlane"
    os.makedirs(config, mode=0o700)
    with open(f"{config}/settings.json", "w") as f:
        f.write(settings)
    display = Display()
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    frames = []  # (ms since launch, data, stride)
    mapped_ms = None
    try:
        window = None
        while time.monotonic() - started < WINDOW_WAIT_SECONDS and process.poll() is None:
            window = window or display.find_window("voxlane ")
            if window:
                a = display.attributes(window)
                if a and a.map_state == Display.IS_VIEWABLE:
                    mapped_ms = (time.monotonic() - started) * 1000
                    break
            time.sleep(0.005)
        if mapped_ms is None:
            raise RuntimeError(f"{label}: no window was shown")
        a = display.attributes(window)
        width, height = a.width, a.height
        last = None
        end = time.monotonic() + CAPTURE_SECONDS
        while time.monotonic() < end:
            grabbed = display.grab(window, width, height)
            at = (time.monotonic() - started) * 1000
            if grabbed and grabbed[0] != last:
                last = grabbed[0]
                frames.append((at, grabbed[0], grabbed[1]))
                if len(frames) >= MAX_FRAMES:
                    break
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
        shutil.rmtree(home, ignore_errors=True)
    judged = []
    for i, (at, data, stride) in enumerate(frames):
        kind, colour, light = judge(data, stride, width, height)
        judged.append(dict(at=at, kind=kind, colour=colour, light=light, left=left_signature(data, stride, width, height),
                           data=data, stride=stride, index=i))
    return dict(label=label, mapped=mapped_ms, frames=judged, width=width, height=height)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    program, folder = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        print("first_frames: no X display, skipping")
        return 77
    try:
        Display()
    except (RuntimeError, OSError) as e:
        print(f"first_frames: {e}, skipping")
        return 77
    os.makedirs(folder, exist_ok=True)
    starts = {
        "later": '{"ui":{"theme":"dark","onboarding_done":true}}',
        "first": '{"ui":{"theme":"dark","onboarding_done":false}}',
    }
    failed = False
    for name, settings in starts.items():
        english = run(program, "en_US.UTF-8", settings, f"{name} start, English", folder)
        german = run(program, "de_DE.UTF-8", settings, f"{name} start, German", folder)
        english_left = [f["left"] for f in english["frames"] if f["kind"] == "painted"]
        painted = [f for f in german["frames"] if f["kind"] == "painted"]
        first = painted[0]["at"] if painted else None
        print(f"# {name} start: window mapped {german['mapped']:.0f} ms after the launch, first painted frame at "
              f"{'never' if first is None else f'{first:.0f} ms'}, {len(german['frames'])} distinct frames in "
              f"{CAPTURE_SECONDS:.0f} s")
        problems = []
        print("# frames: " + ", ".join(f"{f['at']:.0f} ms {f['kind']} {f['colour']}" for f in german["frames"][:12]))
        for f in german["frames"]:
            why = []
            if f["kind"] == "black":
                why.append("black")
            if f["light"]:
                why.append(f"light ({f['colour']})")
            if (f["kind"] == "painted" and not blank(f["left"])
                    and any(differs(f["left"], e) < 0.002 for e in english_left)):
                why.append("English")
            if why or f is german["frames"][-1] or f is (painted[0] if painted else None):
                tag = "-".join(w.split()[0].lower() for w in why) or "ok"
                png(os.path.join(folder, f"first-frames-{name}-{f['index']:03d}-{f['at']:.0f}ms-{tag}.png"),
                    f["data"], f["stride"], german["width"], german["height"])
            if why:
                problems.append(f"frame {f['index']} at {f['at']:.0f} ms: {', '.join(why)}")
        if not painted:
            problems.append("the page never painted")
        if problems:
            failed = True
            print(f"not ok - {name} start under LANG=de_DE.UTF-8 with the dark theme: " + "; ".join(problems[:8]))
        else:
            print(f"ok - {name} start under LANG=de_DE.UTF-8 with the dark theme: no black, light or English frame")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
