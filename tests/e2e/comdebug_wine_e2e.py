#!/usr/bin/env python3
"""End-to-end run of comdebug.exe under Wine, driven by real input events on the X display.

Run by scripts/test-windows.sh inside its fresh Wine prefix and Xvfb (WINEPREFIX and DISPLAY
set). A pseudo-terminal is linked as COM5 and plays the device. A TZ.INI in the Windows
directory (port COM5, slot 1's text) is read while comdebug has none of its own; the
window's caption is checked, the port opened with its button, slot 1 sent with its button and
its bytes read at the device, a frame from the device looked for as a red record in the log,
and after the window is closed the settings are checked in %APPDATA%\\comdebug\\TZ.INI.
Screenshots go to the artefacts folder.
"""

import argparse
import os
import pty
import select
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from comdebug_e2e import (LAYOUT, WINDOW_SIZE, Failure, Places, close_window,  # noqa: E402
                          read_layout, wait_for)

CAPTION = "串行口调试工具1.4(岚珂工坊)"
WINE = "/usr/lib/wine/wine64"
SECTION = "[tz483cn_uart]"
SLOT1_TEXT = "01 02 0A"


def gbk_lines(*lines):
    return "".join(line + "\r\n" for line in lines).encode("gbk")


class Session:
    def __init__(self, args):
        self.args = args
        self.prefix = os.environ["WINEPREFIX"]
        self.shots = 0
        self.program = None
        self.origin = (0, 0)
        layout = read_layout(args.layout)
        self.places = Places(layout)
        x, y, width, height = layout["Edit_send1buff"]
        self.slot1_text_inside = (x + 4, y + 4, width - 8, height - 8)  # within its frame
        drive = os.path.join(self.prefix, "drive_c")
        self.windows_settings = os.path.join(drive, "windows", "TZ.INI")
        self.settings = os.path.join(drive, "users", os.environ.get("USER", "root"),
                                     "AppData", "Roaming", "comdebug", "TZ.INI")

    def xdotool(self, *words):
        result = subprocess.run(["xdotool", *map(str, words)], capture_output=True, text=True,
                                timeout=10)
        if result.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, words))}: {result.stderr.strip()}")
        return result.stdout

    def click(self, point):
        # Wine takes the X server's input events in order, so what follows a click never
        # overtakes it.
        self.xdotool("mousemove", self.origin[0] + point[0], self.origin[1] + point[1],
                     "click", "1")

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.args.artifacts, f"wine-{self.shots:02d}-{name}.png")
        geometry = f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}+{self.origin[0]}+{self.origin[1]}"
        subprocess.run(["import", "-window", "root", "-crop", geometry, path], check=False,
                       timeout=10)
        return path

    def pixels_in(self, place, wanted):
        """How many pixels of the place (x, y, width, height in the window) are wanted(r, g, b)."""
        x, y, width, height = place
        crop = f"{width}x{height}+{self.origin[0] + x}+{self.origin[1] + y}"
        ppm = subprocess.run(["import", "-window", "root", "-crop", crop, "-depth", "8",
                              "ppm:-"], capture_output=True, timeout=10).stdout
        # P6, width, height, 255, then the pixels.
        pixels = ppm.split(b"\n", 3)[3] if ppm.startswith(b"P6") else b""
        return sum(1 for i in range(0, len(pixels) - 2, 3)
                   if wanted(pixels[i], pixels[i + 1], pixels[i + 2]))

    def red_pixels_in_memo(self):
        return self.pixels_in(self.places.memo, lambda r, g, b: r > 180 and g < 80 and b < 80)

    def slot1_shows_text(self):
        """Whether slot 1's box is painted (white) and holds text (grey to black)."""
        _, _, width, height = self.slot1_text_inside
        white = self.pixels_in(self.slot1_text_inside, lambda r, g, b: min(r, g, b) > 240)
        text = self.pixels_in(self.slot1_text_inside, lambda r, g, b: max(r, g, b) < 200)
        return white > width * height // 2 and text > 40

    def held_by_another_process(self, path):
        """Whether a process other than this one has the file open now."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            if int(pid) == os.getpid():
                continue
            try:
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                        return True
            except OSError:
                pass
        return False

    def link_device(self):
        master, slave = pty.openpty()
        tty.setraw(master)
        link = os.path.join(self.prefix, "dosdevices", "com5")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        self.slave = slave  # kept open so that the line keeps its settings
        self.device_path = os.ttyname(slave)
        return master

    def find_window(self):
        def found():
            pattern = "^" + "".join("\\" + c if c in "().[]" else c for c in CAPTION) + "$"
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                    capture_output=True, text=True, timeout=10)
            for window in result.stdout.split():
                if self.xdotool("getwindowname", window).strip() == CAPTION:
                    return window
            return None
        if self.program.poll() is not None:
            raise Failure(f"comdebug.exe ended at once (exit {self.program.returncode})")
        try:
            return wait_for("the window captioned " + CAPTION, found, timeout=30)
        except Failure:
            subprocess.run(["import", "-window", "root",
                            os.path.join(self.args.artifacts, "wine-no-window.png")], timeout=10)
            raise

    def run(self):
        os.makedirs(self.args.artifacts, exist_ok=True)
        # Stored port index 4 shows COM5; slot 1 keeps its text.
        with open(self.windows_settings, "wb") as windows_settings:
            windows_settings.write(gbk_lines(SECTION, "串口=4", f"数据1={SLOT1_TEXT}"))
        device = self.link_device()

        self.program = subprocess.Popen([WINE, self.args.exe], stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.args.artifacts,
                                                                 "wine-stderr.log"), "wb"))
        window = self.find_window()
        geometry = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in geometry.split())
        self.origin = (int(values["X"]), int(values["Y"]))
        if (int(values["WIDTH"]), int(values["HEIGHT"])) != WINDOW_SIZE:
            raise Failure(f"the window is {values['WIDTH']}x{values['HEIGHT']}, "
                          f"not {WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}")
        # The activation loads the settings (slot 1's text) and rebuilds the port list, which
        # opens COM5 and closes it again; the text shows once it has ended.
        wait_for("slot 1's text from the settings", self.slot1_shows_text)
        wait_for("the port list's probe to close COM5",
                 lambda: not self.held_by_another_process(self.device_path))
        self.screenshot("started")

        self.click(self.places.open_button)
        wait_for("COM5 to be open", lambda: self.held_by_another_process(self.device_path))
        self.click(self.places.slot_send[1])
        received = b""
        end = time.monotonic() + 10
        while len(received) < 3 and time.monotonic() < end:
            if select.select([device], [], [], 0.1)[0]:
                received += os.read(device, 100)
        if received != bytes.fromhex(SLOT1_TEXT):
            self.screenshot("nothing-sent")
            raise Failure(f"COM5 received {received.hex(' ')!r}, not {SLOT1_TEXT}")

        os.write(device, bytes.fromhex("55 AA 5A"))
        wait_for("the frame's red record in the log", lambda: self.red_pixels_in_memo() > 20)
        print("wine e2e: screenshot", self.screenshot("sent-and-received"))

        close_window(int(os.environ["DISPLAY"].lstrip(":").split(".")[0]), int(window))
        try:
            self.program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("comdebug.exe did not exit after its window was closed") from None
        if self.program.returncode != 0:
            raise Failure(f"comdebug.exe exited with {self.program.returncode}")
        self.check_settings()

    def check_settings(self):
        try:
            with open(self.settings, "rb") as saved:
                lines = saved.read().decode("gbk").split("\r\n")
        except FileNotFoundError:
            raise Failure(f"no settings file at {self.settings}") from None
        if lines[0] != SECTION or f"数据1={SLOT1_TEXT}" not in lines or "串口=4" not in lines:
            raise Failure(f"the settings file holds {lines}")
        with open(self.windows_settings, "rb") as windows_settings:
            if windows_settings.read() != gbk_lines(SECTION, "串口=4", f"数据1={SLOT1_TEXT}"):
                raise Failure("the TZ.INI in the Windows directory was changed")

    def stop(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--layout", default=LAYOUT, help="app/window_layout.cpp")
    args = parser.parse_args()
    session = Session(args)
    try:
        session.run()
    except Failure as failure:
        print(f"wine e2e: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        session.stop()
    print("wine e2e: passed (caption, COM5 opened, slot 1 at the device, a received frame in "
          "the log, TZ.INI saved in %APPDATA%\\comdebug)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
