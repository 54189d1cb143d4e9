#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""How near the terminal display comes to photographs in a real xterm.

Each photograph of python3-skimage's set (the quality benchmark's ten) is
scaled over the screen's 640x400 and its middle kept, as `asctool convert
--fill` and the quality benchmark do. Ours: `asctool convert --fill` (the
fine look), then `player` in xterm with
TEXTPIC_DISPLAY=terminal. The peers (installed for measuring only:
`apt-get install chafa timg`) show the same 640x400 picture by their default
output in the same xterm. Each window is read back on a private X server,
the picture's area found by a solid picture shown the same way, and scored
against the fitted photograph at 640x400: PSNR on RGB, PSNR after both are
box-blurred 8x8 in linear light, SSIM on luminance (Gaussian window, sigma
1.5), as asctool's picture scores are. "PC screen" is `asctool png` of our
frame: what the window display shows.

    bench/terminal_likeness.py [--build DIR] [--sizes 160x50,80x24]
                               [--photos DIR] [--no-peers] [--per-photo]
                               [--keep DIR] [--text] [--held-out]

With --text, one character a cell instead: an 80x50 xterm shows the frames
of each look that draws in the terminal's own characters (the fine and the
block look) with TEXTPIC_DISPLAY=text, scored at 320x200 against the
photographs fitted there, beside the PC screen of the same frames. With
--held-out, the seven photographs the looks were not tuned on instead.

Run by hand (it takes a minute or two); not part of the tests.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageGrab

PHOTOS = [
    "astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "motorcycle_left.png",
    "hubble_deep_field.jpg", "retina.jpg", "logo.png", "text.png", "page.png",
]
# Held out from the looks' tuning, as in the quality benchmark (--held-out).
HELD_OUT = ["camera.png", "motorcycle_right.png", "ihc.png", "coins.png", "moon.png", "grass.png", "color.png"]
W, H = 640, 400
MAGENTA = (255, 85, 255)


def linear(codes):
    v = np.asarray(codes, dtype=np.float64) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def encoded(light):
    v = np.where(light <= 0.0031308, light * 12.92, 1.055 * np.power(np.maximum(light, 0), 1 / 2.4) - 0.055)
    return 255.0 * v


def resize_linear(picture, size):
    """Area-averaged in linear light, as asctool scales."""
    light = linear(np.asarray(picture.convert("RGB")))
    planes = [Image.fromarray(light[:, :, c].astype(np.float32), "F").resize(size, Image.BOX) for c in range(3)]
    out = np.stack([np.asarray(p, dtype=np.float64) for p in planes], axis=2)
    return Image.fromarray(np.clip(np.round(encoded(out)), 0, 255).astype(np.uint8), "RGB")


def filled(photo):
    """The photograph over the whole 640x400, its middle: asctool's --fill,
    as the quality benchmark compares."""
    picture = Image.open(photo).convert("RGB")
    scale = max(W / picture.width, H / picture.height)
    w, h = picture.width * scale, picture.height * scale
    left, top = (w - W) / 2 / scale, (h - H) / 2 / scale
    box = (left, top, left + W / scale, top + H / scale)
    light = linear(np.asarray(picture))
    planes = [Image.fromarray(light[:, :, c].astype(np.float32), "F").resize((W, H), Image.BOX, box=box)
              for c in range(3)]
    out = np.stack([np.asarray(p, dtype=np.float64) for p in planes], axis=2)
    return Image.fromarray(np.clip(np.round(encoded(out)), 0, 255).astype(np.uint8), "RGB")


def box_filter(plane, taps, first):
    """Separable filter with edges repeated, as asctool's picture scores."""
    n = len(taps)
    out = plane
    for axis in (1, 0):
        pad = [(0, 0), (0, 0)]
        pad[axis] = (-first, n - 1 + first)
        padded = np.pad(out, pad, mode="edge")
        acc = np.zeros_like(out)
        for k, t in enumerate(taps):
            acc += t * (padded[:, k:k + out.shape[1]] if axis == 1 else padded[k:k + out.shape[0], :])
        out = acc
    return out


def psnr(error):
    return 99.0 if error <= 0 else 10 * np.log10(255.0 ** 2 / error)


def scores(shown, source):
    a = np.asarray(shown, dtype=np.float64)
    b = np.asarray(source, dtype=np.float64)
    full = psnr(np.mean((a - b) ** 2))
    box = [1 / 8] * 8
    blurred = [encoded(box_filter(linear(a[:, :, c]), box, -4)) - encoded(box_filter(linear(b[:, :, c]), box, -4))
               for c in range(3)]
    blurred = psnr(np.mean(np.stack(blurred) ** 2))
    x = a @ [0.299, 0.587, 0.114]
    y = b @ [0.299, 0.587, 0.114]
    g = np.exp(-((np.arange(11) - 5) ** 2) / (2 * 1.5 ** 2))
    g /= g.sum()
    f = lambda p: box_filter(p, g, -5)
    mx, my = f(x), f(y)
    vx, vy, cxy = f(x * x) - mx * mx, f(y * y) - my * my, f(x * y) - mx * my
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    s = (2 * mx * my + c1) * (2 * cxy + c2) / ((mx * mx + my * my + c1) * (vx + vy + c2))
    return full, blurred, float(np.mean(s[5:-5, 5:-5]))


def area_of(shot, colour, tolerance=90):
    """Columns, then rows within them, then columns again, that are mostly
    near the colour (as the emulator tests find the picture)."""
    near = np.all(np.abs(np.asarray(shot, dtype=np.int32) - colour) <= tolerance, axis=2)
    x0, x1, y0, y1 = 0, near.shape[1], 0, near.shape[0]
    for axis in (0, 1, 0):
        counts = near[y0:y1, x0:x1].sum(axis=axis)
        if counts.max() == 0:
            return None
        keep = np.nonzero(2 * counts >= counts.max())[0]
        if axis == 0:
            x0, x1 = x0 + keep[0], x0 + keep[-1] + 1
        else:
            y0, y1 = y0 + keep[0], y0 + keep[-1] + 1
    return x0, y0, x1, y1


class Server:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


class Xterm:
    """An xterm at the top left, its command a shell script in `folder`."""

    def __init__(self, server, columns, rows, script, folder):
        with open(os.path.join(folder, "script.sh"), "w") as f:
            f.write(script)
        env = {k: v for k, v in os.environ.items()
               if k not in ("TEXTPIC_DISPLAY", "TEXTPIC_SHAPE", "COLORTERM", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = server.name
        self.server = server
        self.process = subprocess.Popen(
            ["xterm", "-geometry", f"{columns}x{rows}+0+0", "-b", "0", "-bg", "black", "-fg", "white",
             "-fa", "DejaVu Sans Mono", "-fs", "10", "-xrm", "XTerm*cursorBlink: false",
             "-e", "sh", "script.sh"], cwd=folder, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.size = None
        deadline = time.time() + 30
        while self.size is None and time.time() < deadline:
            out = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid)], env=env,
                                 capture_output=True, text=True).stdout.split()
            if out:
                self.window = out[0]
                geometry = subprocess.run(["xdotool", "getwindowgeometry", self.window], env=env,
                                          capture_output=True, text=True).stdout
                for line in geometry.splitlines():
                    if "Geometry:" in line:
                        self.size = tuple(int(v) for v in line.split()[-1].split("x"))
            time.sleep(0.05)
        if self.size is None:
            raise RuntimeError("xterm opened no window")
        self.env = env

    def shot(self):
        return ImageGrab.grab(bbox=(0, 0) + self.size, xdisplay=self.server.name).convert("RGB")

    def key(self, name):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window, "key", name], env=self.env, check=True)

    def close(self):
        self.process.kill()
        self.process.wait()


def standing(terminal, ready, timeout=15, hold=0.5):
    """The first shot that `ready` takes and that stays the same for `hold`
    seconds: longer than the blank screen between two programs lasts."""
    since, before = None, None
    deadline = time.time() + timeout
    while time.time() < deadline:
        shot = terminal.shot()
        now = time.time()
        if not ready(shot) or before is None or shot.tobytes() != before.tobytes():
            since = now
        elif now - since >= hold:
            return shot
        before = shot
        time.sleep(0.05)
    raise RuntimeError("the picture never stood")


def solid_share(shot, area):
    x0, y0, x1, y1 = area
    part = np.asarray(shot, dtype=np.int32)[y0:y1, x0:x1]
    return np.mean(np.all(np.abs(part - MAGENTA) <= 30, axis=2))


def shown(server, columns, rows, folder, command, calibration, pictures, keep, label):
    """Shows the calibration, then each picture with the calibration again
    between them, in one xterm, each from a cleared screen; the pictures as
    shown, cropped to the calibration's area, at 640x400."""
    items = [calibration]
    for p in pictures:
        items += [p, calibration]
    lines = []
    for i, item in enumerate(items):
        lines += ["printf '\\033[H\\033[2J'", command(item), f"touch next{i}",
                  f"while [ ! -e go{i} ]; do sleep 0.02; done"]
    script = "\n".join(lines) + "\nexec sleep 60\n"
    terminal = Xterm(server, columns, rows, script, folder)
    try:
        out = []
        area = None
        for i, item in enumerate(items):
            if item == calibration:
                shot = standing(terminal, lambda shot: area_of(shot, MAGENTA) is not None)
                if area is None:
                    area = area_of(shot, MAGENTA)
            else:
                shot = standing(terminal, lambda shot: solid_share(shot, area) < 0.5)
                out.append(resize_linear(shot.crop(area), (W, H)))
                if keep:
                    shot.save(os.path.join(keep, f"{label}-{columns}x{rows}-{len(out)}.png"))
            # A player waits for a key (the script's read takes it after);
            # the peers end by themselves.
            marker = os.path.join(folder, f"next{i}")
            if not os.path.exists(marker):
                terminal.key("Return")
            deadline = time.time() + 10
            while not os.path.exists(marker) and time.time() < deadline:
                time.sleep(0.02)
            open(os.path.join(folder, f"go{i}"), "w").close()
        return out, area
    finally:
        terminal.close()
        for name in os.listdir(folder):
            if name.startswith(("next", "go")):
                os.remove(os.path.join(folder, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="160x50,80x24")
    parser.add_argument("--photos", default="/usr/lib/python3/dist-packages/skimage/data")
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--per-photo", action="store_true")
    parser.add_argument("--keep", help="a folder for the screenshots")
    parser.add_argument("--text", action="store_true", help="one character a cell, the fine and block looks")
    parser.add_argument("--held-out", action="store_true", help="the photographs held out from the tuning")
    args = parser.parse_args()
    if args.text:
        return text_likeness(args)

    build = os.path.abspath(args.build)
    asctool = os.path.join(build, "asctool", "asctool")
    player = os.path.join(build, "players", "player")
    for program in (asctool, player):
        if not os.access(program, os.X_OK):
            sys.exit(f"terminal_likeness: {program} is not built")
    photos = [p for p in PHOTOS if os.path.exists(os.path.join(args.photos, p))]
    if len(photos) < 8:
        sys.exit(f"terminal_likeness: fewer than 8 photographs in {args.photos} (install python3-skimage)")
    peers = [] if args.no_peers else [p for p in ("chafa", "timg") if shutil.which(p)]

    folder = tempfile.mkdtemp(prefix="textpic-likeness-")
    server = Server()
    try:
        sources, frames = [], []
        for i, photo in enumerate(photos):
            source = filled(os.path.join(args.photos, photo))
            source.save(os.path.join(folder, f"photo{i}.png"))
            sources.append(source)
            frame = f"photo{i}.asc"
            subprocess.run([asctool, "convert", "--fill", os.path.join(args.photos, photo), frame], cwd=folder,
                           check=True)
            subprocess.run([asctool, "png", frame, f"screen{i}.png"], cwd=folder, check=True)
            frames.append(frame)
        with open(os.path.join(folder, "solid.asc"), "wb") as f:
            f.write(bytes([0x20, 0xD0]) * 4000)
        Image.new("RGB", (W, H), MAGENTA).save(os.path.join(folder, "solid.png"))

        results = {}  # (size, method) -> list of scores
        screen = [scores(Image.open(os.path.join(folder, f"screen{i}.png")).convert("RGB"), s)
                  for i, s in enumerate(sources)]
        for size in args.sizes.split(","):
            columns, rows = (int(v) for v in size.split("x"))
            # Every program sees a terminal that says it has 24-bit colour:
            # the peers' best, and the same VGA colours for ours.
            ours = lambda f: f"COLORTERM=truecolor TEXTPIC_DISPLAY=terminal '{player}' {f}; read line"
            runs = [("ours (fine look, player)", ours, "solid.asc", frames)]
            for peer in peers:
                runs.append((f"{peer} (default)", lambda f, p=peer: f"COLORTERM=truecolor {p} {f}", "solid.png",
                             [f"photo{i}.png" for i in range(len(photos))]))
            for name, command, calibration, pictures in runs:
                got, area = shown(server, columns, rows, folder, command, calibration, pictures, args.keep,
                                  name.split()[0])
                results[(size, name)] = [scores(g, s) for g, s in zip(got, sources)]
                results[(size, name + " area")] = area
            results[(size, "PC screen (asctool png)")] = screen

            print(f"\n{size} in xterm (DejaVu Sans Mono 10), means of {len(photos)} photographs")
            print(f"{'':32} {'PSNR':>7} {'blurred':>8} {'SSIM':>7}  area")
            for name in [r[0] for r in runs] + ["PC screen (asctool png)"]:
                s = np.mean(np.array(results[(size, name)]), axis=0)
                area = results.get((size, name + " area"))
                where = f"{area[2] - area[0]}x{area[3] - area[1]}" if area else ""
                print(f"{name:32} {s[0]:7.2f} {s[1]:8.2f} {s[2]:7.3f}  {where}")
                if args.per_photo:
                    for photo, r in zip(photos, results[(size, name)]):
                        print(f"  {photo:30} {r[0]:7.2f} {r[1]:8.2f} {r[2]:7.3f}")
            sys.stdout.flush()
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


def text_likeness(args):
    """The looks' frames one cell a character in an 80x50 xterm."""
    build = os.path.abspath(args.build)
    asctool = os.path.join(build, "asctool", "asctool")
    player = os.path.join(build, "players", "player")
    wanted = HELD_OUT if args.held_out else PHOTOS
    photos = [p for p in wanted if os.path.exists(os.path.join(args.photos, p))]
    if len(photos) < len(wanted) - 2:
        sys.exit(f"terminal_likeness: too few of the photographs in {args.photos} (install python3-skimage)")
    looks = ["fine", "blocks"]
    folder = tempfile.mkdtemp(prefix="textpic-likeness-")
    server = Server()
    half = (W // 2, H // 2)
    try:
        sources = []
        for i, photo in enumerate(photos):
            source = filled(os.path.join(args.photos, photo))
            sources.append(resize_linear(source, half))
            for look in looks:
                subprocess.run([asctool, "convert", "--fill", "--look", look, os.path.join(args.photos, photo),
                                f"{look}{i}.asc"], cwd=folder, check=True)
                subprocess.run([asctool, "png", f"{look}{i}.asc", f"{look}{i}.png"], cwd=folder, check=True)
        with open(os.path.join(folder, "solid.asc"), "wb") as f:
            f.write(bytes([0x20, 0xD0]) * 4000)
        command = lambda f: f"COLORTERM=truecolor TEXTPIC_DISPLAY=text '{player}' {f}; read line"
        print(f"80x50 in xterm (DejaVu Sans Mono 10), one character a cell, at {half[0]}x{half[1]}, "
              f"means of {len(photos)} photographs")
        print(f"{'':32} {'PSNR':>7} {'blurred':>8} {'SSIM':>7}")
        for look in looks:
            got, _ = shown(server, 80, 50, folder, command, "solid.asc", [f"{look}{i}.asc" for i in range(len(photos))],
                           args.keep, look)
            terminal = [scores(resize_linear(g, half), s) for g, s in zip(got, sources)]
            screen = [scores(resize_linear(Image.open(os.path.join(folder, f"{look}{i}.png")).convert("RGB"), half), s)
                      for i, s in enumerate(sources)]
            for name, rows in ((f"{look} look, xterm", terminal), (f"{look} look, PC screen", screen)):
                m = np.mean(np.array(rows), axis=0)
                print(f"{name:32} {m[0]:7.2f} {m[1]:8.2f} {m[2]:7.3f}")
                if args.per_photo:
                    for photo, r in zip(photos, rows):
                        print(f"  {photo:30} {r[0]:7.2f} {r[1]:8.2f} {r[2]:7.3f}")
            sys.stdout.flush()
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
