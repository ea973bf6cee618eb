#!/usr/bin/env python3
"""End-to-end run of the real comdebug on an X display, driven by real input events.

A private Xvfb, a scratch XDG_CONFIG_HOME and a devsim device that plays a script: it echoes
slot 1 and slot 2, then, once slot 4 has sent AA, sends two frames that slot 3 (in reply
mode) answers. The window is closed the normal way (WM_DELETE_WINDOW), so the settings are
saved. Checks what devsim received, the red receive record, the exit code and TZ.INI.
Screenshots go to the artefacts folder.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE

# The window's client area lies at the screen's 0,0 (no window manager runs).
WINDOW_SIZE = (694, 519)


# The table the window is built from.
LAYOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app",
                      "window_layout.cpp")
ROW = re.compile(r'\{"(\w+)", &TForm1::\w+, "(\w*)", \{(-?\d+), (-?\d+), (\d+), (\d+)\}')


def read_layout(path):
    """The controls' places in window coordinates, from the table the window is built from."""
    rows = {}
    with open(path, encoding="utf-8") as table:
        for match in ROW.finditer(table.read()):
            name, parent = match.group(1), match.group(2)
            left, top, width, height = map(int, match.groups()[2:])
            if parent:
                left += rows[parent][0]
                top += rows[parent][1]
            rows[name] = (left, top, width, height)
    if "Memo" not in rows:
        raise Failure(f"no layout table in {path}")
    return rows


def centre(place):
    x, y, width, height = place
    return (x + width // 2, y + height // 2)


class Places:
    """Where the script clicks, found by the controls' names."""

    def __init__(self, layout):
        port = layout["ComboBox1"]
        self.port_box = centre((port[0], port[1], port[2] - 20, port[3]))  # left of the arrow
        self.open_button = centre(layout["Button1"])
        self.slot_text = {n: centre(layout[f"Edit_send{n}buff"]) for n in range(1, 5)}
        self.slot_send = {n: centre(layout[f"Button_send{n}"]) for n in range(1, 5)}
        mode = layout["ComboBox_send3"]
        self.slot3_mode_arrow = (mode[0] + mode[2] - 9, mode[1] + mode[3] // 2)
        self.memo = layout["Memo"]


SLOT_TEXTS = {1: "01 02 03", 2: "0A 0B 0C 0D", 3: "C3 C4", 4: "AA"}

DEVICE_SCRIPT = """\
# Slots 1 and 2 are echoed.
expect 01 02 03
send 01 02 03
expect 0A 0B 0C 0D
send 0A 0B 0C 0D
# Slot 4's AA tells that slot 3 is in reply mode now: each frame sent gets its reply.
expect AA
send 51 52
expect C3 C4
send 53
expect C3 C4
wait 60000
"""

EXPECTED_LOG = ["01 02 03", "0A 0B 0C 0D", "AA", "C3 C4", "C3 C4"]


class Failure(Exception):
    pass


def wait_for(what, condition, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(step)


def start_xvfb(scratch):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=[write_end],
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(scratch, "xvfb.log"), "wb"),
    )
    os.close(write_end)
    number = b""
    end = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < end:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        xvfb.kill()
        raise Failure("Xvfb did not report a display")
    return xvfb, int(number)


def close_window(display, window):
    """Asks the window to close as a window manager would: a WM_DELETE_WINDOW message."""

    def receive(sock, count):
        data = b""
        while len(data) < count:
            chunk = sock.recv(count - len(data))
            if not chunk:
                raise Failure("the X server closed the connection")
            data += chunk
        return data

    with socket.socket(socket.AF_UNIX) as sock:
        sock.connect(f"/tmp/.X11-unix/X{display}")
        sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = receive(sock, 8)
        if head[0] != 1:
            raise Failure("the X server refused the connection")
        receive(sock, struct.unpack_from("<H", head, 6)[0] * 4)

        def intern(name):
            data = name.encode()
            pad = (-len(data)) % 4
            request = struct.pack("<BBHHxx", 16, 0, 2 + (len(data) + pad) // 4, len(data))
            sock.sendall(request + data + b"\0" * pad)
            reply = receive(sock, 32)
            if reply[0] != 1:
                raise Failure(f"InternAtom {name} failed")
            return struct.unpack_from("<I", reply, 8)[0]

        protocols, delete = intern("WM_PROTOCOLS"), intern("WM_DELETE_WINDOW")
        message = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + message)
        sock.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus: a round trip
        receive(sock, 32)


class Session:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.processes = []
        self.shots = 0
        self.env = dict(os.environ)
        self.env["XDG_CONFIG_HOME"] = os.path.join(scratch, "config")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(scratch, "runtime")
        self.env["QT_QPA_PLATFORM"] = "xcb"
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.device_log = os.path.join(scratch, "device.log")
        self.places = Places(read_layout(args.layout))

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def xdotool(self, *words):
        result = subprocess.run(["xdotool", *map(str, words)], env=self.env,
                                capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, words))}: {result.stderr.strip()}")
        return result.stdout

    def click(self, point):
        # The X server hands the window its input in order, so what follows a click never
        # overtakes it.
        self.xdotool("mousemove", point[0], point[1], "click", "1")

    def type_into(self, point, text):
        self.click(point)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "15", text)

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.args.artifacts, f"{self.shots:02d}-{name}.png")
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}+0+0", path],
                       env=self.env, check=False, timeout=10)

    def red_pixels_in_memo(self):
        x, y, width, height = self.places.memo
        ppm = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                              "-depth", "8", "ppm:-"],
                             env=self.env, capture_output=True, timeout=10).stdout
        header = re.match(rb"P6\s+\d+\s+\d+\s+255\s", ppm)
        if not header:
            raise Failure("import gave no 8-bit PPM")
        pixels = ppm[header.end():]
        return sum(1 for i in range(0, len(pixels) - 2, 3)
                   if pixels[i] > 180 and pixels[i + 1] < 80 and pixels[i + 2] < 80)

    def holds_open(self, program, path):
        """Whether the program has the device open now."""
        folder = f"/proc/{program.pid}/fd"
        for fd in os.listdir(folder):
            try:
                if os.readlink(os.path.join(folder, fd)) == path:
                    return True
            except OSError:
                pass
        return False

    def screen_settled(self):
        """Whether the window looks the same now as after a display frame or two."""
        def shot():
            return subprocess.run(["import", "-window", "root", "-crop",
                                   f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}+0+0", "ppm:-"],
                                  env=self.env, capture_output=True, timeout=10).stdout
        first = shot()
        time.sleep(0.05)
        return first == shot()

    def device_lines(self):
        try:
            with open(self.device_log, encoding="ascii") as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_device_lines(self, count, device):
        def arrived():
            if device.poll() is not None:
                raise Failure(f"devsim ended early (exit {device.returncode}): "
                              f"{open(self.devsim_err).read().strip()}")
            return len(self.device_lines()) >= count
        try:
            wait_for(f"{count} frames at the device", arrived)
        except Failure as failure:
            raise Failure(f"{failure}; it has {self.device_lines()}") from None

    def run(self):
        xvfb, display = start_xvfb(self.scratch)
        self.processes.append(xvfb)
        self.env["DISPLAY"] = f":{display}"

        script = os.path.join(self.scratch, "device.script")
        with open(script, "w") as out:
            out.write(DEVICE_SCRIPT)
        self.devsim_err = os.path.join(self.scratch, "devsim.err")
        device = self.start([self.args.devsim, "--script", script, "--log", self.device_log],
                            stdout=subprocess.PIPE, stderr=open(self.devsim_err, "wb"))
        first_line = device.stdout.readline().decode().split()
        if len(first_line) != 2 or not first_line[0].startswith("COM"):
            raise Failure(f"devsim printed no port: {open(self.devsim_err).read().strip()}")
        port, pty = first_line
        link = os.path.join(self.env["XDG_CONFIG_HOME"], "comdebug", "ports", port)

        program_out = open(os.path.join(self.scratch, "comdebug.out"), "wb")
        program = self.start([self.args.comdebug], stdout=program_out, stderr=subprocess.STDOUT)
        window = int(wait_for("the main window", lambda: self.visible_windows(program))[0])
        geometry = self.xdotool("getwindowgeometry", window)
        if "Position: 0,0" not in geometry or f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}" not in geometry:
            raise Failure(f"the window is not at 0,0 with {WINDOW_SIZE}: {geometry}")
        # The activation sequence (settings, counters, port list) runs as the window takes
        # the focus, before any input that comes after.
        wait_for("the window to take the focus",
                 lambda: self.xdotool("getwindowfocus").strip() == str(window))
        self.screenshot("started")

        self.type_into(self.places.port_box, port)
        self.click(self.places.open_button)
        wait_for("the port to be open", lambda: self.holds_open(program, pty))
        self.screenshot("port-open")

        if self.red_pixels_in_memo():
            raise Failure("the log shows red before anything was received")
        self.type_into(self.places.slot_text[1], SLOT_TEXTS[1])
        self.click(self.places.slot_send[1])
        self.wait_for_device_lines(1, device)
        wait_for("the echo as a red record in the log", self.red_pixels_in_memo)
        self.screenshot("slot1-echo")

        self.type_into(self.places.slot_text[2], SLOT_TEXTS[2])
        self.click(self.places.slot_send[2])
        self.wait_for_device_lines(2, device)

        self.type_into(self.places.slot_text[3], SLOT_TEXTS[3])
        self.click(self.places.slot3_mode_arrow)
        wait_for("the mode list to open", lambda: len(self.visible_windows(program)) > 1)
        self.screenshot("slot3-mode-list")
        self.xdotool("key", "End", "Return")  # the last item, 应答
        wait_for("the mode list to close", lambda: len(self.visible_windows(program)) == 1)

        self.type_into(self.places.slot_text[4], SLOT_TEXTS[4])
        self.click(self.places.slot_send[4])
        self.wait_for_device_lines(len(EXPECTED_LOG), device)
        wait_for("the log to show the last reply", self.screen_settled)
        self.screenshot("slot3-replies")

        close_window(display, window)
        try:
            code = program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("comdebug did not end after WM_DELETE_WINDOW")
        if code != 0:
            raise Failure(f"comdebug ended with exit code {code}")

        if self.device_lines() != EXPECTED_LOG:
            raise Failure(f"the device received {self.device_lines()}, not {EXPECTED_LOG}")
        if device.poll() is not None:
            raise Failure(f"devsim ended early: {open(self.devsim_err).read().strip()}")
        device.send_signal(signal.SIGTERM)
        if device.wait(timeout=5) != 0 or os.path.lexists(link):
            raise Failure(f"devsim did not end cleanly ({device.returncode}) or left {link}")

        self.check_settings()
        print(f"e2e: {port} ({pty}): device received {EXPECTED_LOG}; settings saved")

    def visible_windows(self, program):
        if program.poll() is not None:
            raise Failure(f"comdebug ended early with exit code {program.returncode}")
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                env=self.env, capture_output=True, text=True, timeout=10)
        return result.stdout.split()

    def check_settings(self):
        path = os.path.join(self.env["XDG_CONFIG_HOME"], "comdebug", "TZ.INI")
        if not os.path.exists(path):
            raise Failure(f"{path} was not written")
        with open(path, "rb") as file:
            raw = file.read()
        lines = raw.decode("gbk").split("\r\n")
        if lines[0] != "[tz483cn_uart]":
            raise Failure(f"TZ.INI starts with {lines[0]!r}")
        for slot, text in SLOT_TEXTS.items():
            if f"数据{slot}={text}" not in lines:
                raise Failure(f"TZ.INI lacks 数据{slot}={text}: {lines}")

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
                process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--comdebug", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--layout", default=LAYOUT, help="app/window_layout.cpp")
    args = parser.parse_args()

    missing = [tool for tool in ("Xvfb", "xdotool", "import") if not shutil.which(tool)]
    if missing:
        print(f"e2e: skipped, missing {' '.join(missing)}")
        return SKIP

    shutil.rmtree(args.artifacts, ignore_errors=True)
    os.makedirs(args.artifacts)
    scratch = tempfile.mkdtemp(prefix="comdebug_e2e.")
    session = Session(args, scratch)
    try:
        session.run()
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        session.screenshot("failure")
        print(f"e2e: FAILED: {failure}", file=sys.stderr)
        for name in ("comdebug.out", "devsim.err", "device.log"):
            path = os.path.join(scratch, name)
            if os.path.exists(path):
                print(f"--- {name}\n{open(path, errors='replace').read()}", file=sys.stderr)
        return 1
    finally:
        session.stop_all()
        for name in ("device.log", "comdebug.out", "devsim.err"):
            path = os.path.join(scratch, name)
            if os.path.exists(path):
                shutil.copy(path, args.artifacts)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
