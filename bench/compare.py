#!/usr/bin/env python3
"""The terminal's receive goals on the real binary, side by side with picocom and CuteCom.

Each program gets a pseudo-terminal whose master side this script plays as the device. The
programs run on the X server named by DISPLAY (xcb), one after the other, in one run:
comdebug with its window as a user sees it, picocom with its hex map and its output on a
pseudo-terminal that is drained, CuteCom in its hex view. CPU is the program's own (all its
threads; the X server is not counted). Prints one table per run and one of the medians.

  compare.py --build DIR [--runs N] [--quick]

--quick shortens every stretch, for trying the script out; its figures are no measurement.
"""

import argparse
import collections
import json
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from loopback_ports import free_port, listening  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
TITLE = "串行口调试工具"
PICOCOM_MAP = "spchex,tabhex,crhex,lfhex,8bithex,nrmhex"


# ---- measuring a process -------------------------------------------------------------------

def cpu_seconds(pid):
    """User and system time of every thread the process has had."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def thread_cpu_seconds(pid):
    """Time on the processor of the process's live threads, to the nanosecond: fine enough for
    the slow rates, where a stretch costs a few clock ticks."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def peak_rss_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def wait_for(condition, timeout, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


# ---- the device side -------------------------------------------------------------------------

class Line:
    """A pseudo-terminal; the script holds both ends, so that the line outlives each peer."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def peer_is_raw(self):
        """The peer has opened the line and set it up (the settings are the slave's)."""
        lflag = termios.tcgetattr(self.master)[3]
        return not lflag & (termios.ICANON | termios.ECHO)

    def queued(self):
        """Bytes written that no reader has taken yet."""
        import fcntl
        import struct
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def write_paced(fd, rate, total, seconds, size=0):
    """Writes at `rate` bytes a second and never waits: what the kernel does not take at once
    is refused and counted, as bytes on a line without flow control are lost. With a `size`,
    every write is that many bytes, made when they are due, as a USB adapter delivers its
    packets; without, each wake-up writes what is due."""
    chunk = (bytes(range(256)) * ((size or 1 << 16) // 256 + 1))[:size or 1 << 16]
    start = time.monotonic()
    taken = refused = 0
    # The writer's own longest stretch off the processor: what it then owes comes at once, and
    # a burst beyond what a pseudo-terminal buffers (64 KB) is refused however fast the reader.
    last = 0.0
    longest_pause = 0.0
    while True:
        elapsed = time.monotonic() - start
        longest_pause = max(longest_pause, elapsed - last)
        last = elapsed
        if seconds and elapsed >= seconds:
            break
        due = int(rate * elapsed)
        if total:
            due = min(due, total)
        want = due - taken - refused
        if size:
            want -= want % size
        while want > 0:
            piece = min(want, len(chunk))
            try:
                n = os.write(fd, chunk[:piece])
            except BlockingIOError:
                n = 0
            # A piece the line did not take whole is lost; without pieces, all that was due.
            rest = 0 if n == piece else (piece if size else want) - n
            taken += n
            refused += rest
            want -= n + rest
        if total and taken + refused >= total:
            break
        if size:
            time.sleep(max(0.0, (taken + refused + size) / rate - (time.monotonic() - start)))
        else:
            time.sleep(0.0005)
    return {"taken": taken, "refused": refused, "elapsed": time.monotonic() - start,
            "longest_pause": longest_pause}


def write_paced_blocking(fd, rate, seconds):
    """Writes at `rate` bytes a second, waiting while the reader lags behind."""
    chunk = bytes(range(256)) * 256
    start = time.monotonic()
    taken = 0
    while time.monotonic() - start < seconds:
        due = int(rate * (time.monotonic() - start)) - taken
        if due <= 0:
            time.sleep(0.0005)
            continue
        select.select([], [fd], [], 0.1)
        try:
            taken += os.write(fd, chunk[:min(due, len(chunk))])
        except BlockingIOError:
            pass
    return {"taken": taken, "refused": 0, "elapsed": time.monotonic() - start}


def write_flat_out(fd, seconds):
    """Writes as fast as the reader takes, for `seconds`."""
    chunk = bytes(range(256)) * 256
    start = time.monotonic()
    taken = 0
    while time.monotonic() - start < seconds:
        select.select([], [fd], [], 0.1)
        try:
            taken += os.write(fd, chunk)
        except BlockingIOError:
            pass
    return {"taken": taken, "refused": 0, "elapsed": time.monotonic() - start}


def run_writer(line, job):
    """The writer runs as a process of its own, so that this script's threads do not slow it."""
    writer = subprocess.run(
        [sys.executable, __file__, "--write", json.dumps(job), "--fd", str(line.master)],
        pass_fds=(line.master,), capture_output=True, text=True, check=True)
    return json.loads(writer.stdout)


def run_frame_writer(line, build, job):
    """bench/frame_writer: frames on a steady schedule at real-time priority where it may, as a
    UART sends them; it tells its longest stretch between two hand-overs inside a frame."""
    binary = Path(build) / "bench" / "frame_writer"
    if not binary.exists():
        raise RuntimeError(f"{binary} is missing: build the frame_writer target")
    command = [str(binary), str(line.master), str(job["count"]), str(job["size"]),
               str(job["rate"]), str(job["gap"])]
    if job.get("trace"):
        command.append(job["trace"])
    writer = subprocess.run(command, pass_fds=(line.master,), capture_output=True, text=True,
                            check=True)
    return json.loads(writer.stdout)


# ---- the programs ---------------------------------------------------------------------------

class Peer:
    name = ""

    def __init__(self, line, scratch):
        self.line = line
        self.scratch = scratch
        self.process = None

    def received(self):
        return None  # bytes the program has counted, where it tells

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Comdebug(Peer):
    name = "comdebug"

    def __init__(self, line, scratch, binary, open_port=True, log_file=True, port=None,
                 options=()):
        super().__init__(line, scratch)
        self.log = Path(scratch) / "traffic.log"
        if self.log.exists():
            self.log.unlink()
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=str(Path(scratch) / "config"))
        args = [binary]
        if open_port:
            args += ["--port", port or line.path, "--baud", "115200", "--open"]
        if open_port and log_file:
            args += ["--log", str(self.log)]
        args += list(options)
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                        stderr=open(Path(scratch) / "comdebug.err", "a"))
        if open_port and not wait_for(line.peer_is_raw, 20):
            raise RuntimeError("comdebug did not open its port")
        if not wait_for(self.window_shown, 20):
            shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                   capture_output=True, text=True).stdout.split()
            names = [subprocess.run(["xdotool", "getwindowname", w], capture_output=True,
                                    text=True).stdout.strip() for w in shown]
            raise RuntimeError(f"comdebug showed no window (alive: {self.process.poll() is None}, "
                               f"windows shown: {names})")

    def window_shown(self):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                              capture_output=True).returncode == 0

    def received(self):
        """The received bytes the log file has recorded (the file follows every record)."""
        records = self.received_records()
        return None if records is None else sum(records)

    def received_records(self):
        """The length of each received record in the log file."""
        if not self.log.exists():
            return None
        records = []
        with open(self.log, encoding="utf-8", errors="replace") as log:
            for entry in log:
                at = entry.find("接收：")
                if at >= 0:
                    records.append(len(entry[at + 3:].split()))
        return records


class ThroughSer2net(Comdebug):
    """comdebug on rfc2217:// to Debian's ser2net, whose device is the line; ser2net is ended
    by its PID."""
    name = "comdebug via ser2net"

    def __init__(self, line, scratch, binary):
        port = free_port()
        config = Path(scratch) / "ser2net.yaml"
        config.write_text("%YAML 1.1\n---\nconnection: &rfc2217\n"
                          f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                          f"  connector: serialdev,{line.path},115200n81,local\n")
        self.server = subprocess.Popen(
            ["/usr/sbin/ser2net", "-n", "-d", "-c", str(config), "-P",
             str(Path(scratch) / "ser2net.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: listening(port), 10):
            self.server.kill()
            raise RuntimeError("ser2net did not listen")
        super().__init__(line, scratch, binary, port=f"rfc2217://127.0.0.1:{port}")

    def stop(self):
        super().stop()
        self.server.terminate()
        self.server.wait()


class Picocom(Peer):
    name = "picocom-hex"

    def __init__(self, line, scratch):
        super().__init__(line, scratch)
        self.screen, screen_slave = os.openpty()
        self.shown = 0
        self.process = subprocess.Popen(
            ["picocom", "-q", "-b", "115200", "--imap", PICOCOM_MAP, line.path],
            stdin=screen_slave, stdout=screen_slave, stderr=screen_slave, start_new_session=True)
        os.close(screen_slave)
        self.drainer = threading.Thread(target=self.drain, daemon=True)
        self.drainer.start()
        if not wait_for(line.peer_is_raw, 20):
            raise RuntimeError("picocom did not open its port")

    def drain(self):
        while True:
            try:
                data = os.read(self.screen, 1 << 16)
            except OSError:
                return
            if not data:
                return
            self.shown += len(data)

    def received(self):
        return self.shown // 4  # each byte shows as "[xx]"

    def stop(self):
        super().stop()
        os.close(self.screen)


class BareReader(Peer):
    """bench/bare_reader: waits, takes what is queued, rests 5 ms after a small take."""
    name = "bare reader"

    def __init__(self, line, scratch, binary):
        super().__init__(line, scratch)
        self.process = subprocess.Popen([binary, line.path], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not wait_for(line.peer_is_raw, 20):
            raise RuntimeError("the bare reader did not open its port")


class CuteCom(Peer):
    name = "CuteCom-hex"

    def __init__(self, line, scratch, shim):
        super().__init__(line, scratch)
        config = Path(scratch) / "cutecom-config"
        (config / "CuteCom").mkdir(parents=True, exist_ok=True)
        (config / "CuteCom" / "CuteCom5.conf").write_text(
            "[sessions]\n1\\BaudRate=115200\n1\\DataBits=8\n"
            f"1\\Device={line.path}\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n"
            "1\\StopBits=1\n1\\autoReconnect=false\n1\\name=Default\n"
            "1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n")
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=str(config),
                   HOME=str(scratch), LD_PRELOAD=shim)
        self.process = subprocess.Popen(["cutecom"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        window = []

        def found():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "CuteCom"],
                                    capture_output=True, text=True)
            window[:] = result.stdout.split()
            return bool(window)

        if not wait_for(found, 20):
            raise RuntimeError("CuteCom showed no window")
        time.sleep(1)
        # Without a window manager the window stands at the top left: "Hex output", then "Open".
        for x, y in ((101, 640), (50, 43)):
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
            time.sleep(0.3)
        if not wait_for(line.peer_is_raw, 20):
            raise RuntimeError("CuteCom did not open its port")


# ---- the figures ------------------------------------------------------------------------------

def whole_frames(records, size):
    """The frames of `size` bytes, numbered from 0, that came as one record each."""
    whole = set()
    start = 0
    for length in records:
        if length == size and start % size == 0:
            whole.add(start // size)
        start += length
    return whole


def receive_run(peer, job, count=True, writer=run_writer):
    """Streams `job` into the running peer; CPU per MB and whether every byte was counted."""
    before = cpu_seconds(peer.process.pid)
    written = writer(peer.line, job)
    wait_for(lambda: peer.line.queued() == 0, 30)
    time.sleep(0.2)  # the last frame ends and the log commits
    cpu = cpu_seconds(peer.process.pid) - before
    counted = None
    if count and peer.received() is not None:
        wait_for(lambda: peer.received() >= written["taken"], 10, 0.1)
        counted = peer.received()
    mb = written["taken"] / 1e6
    return {"cpu_per_mb": cpu / mb if mb else float("nan"), "rate": mb / written["elapsed"],
            "taken": written["taken"], "refused": written["refused"], "counted": counted,
            "writer_pause": written.get("longest_pause", float("nan")),
            "pauses": written.get("pauses", [])}


def with_peer(make):
    line = Line()
    peer = None
    try:
        peer = make(line)
        yield peer
    finally:
        if peer:
            peer.stop()
        line.close()


# What one run measures; --only picks some of them.
SECTIONS = ("rates", "logflat", "picocom", "cutecom", "comdebug", "log", "ser2net", "framing",
            "nfc", "idle", "start", "bench")

# Rate and write size (0: what is due at each wake-up) of each row of the rates table; slow
# lines get longer stretches, so that each costs enough time to measure.
RATE_CASES = ((10e3, 64, 12), (30e3, 64, 8), (100e3, 64, 6), (300e3, 64, 6), (300e3, 256, 6),
              (300e3, 4096, 6))


def rate_case_name(rate, size):
    return f"{rate / 1e3:.0f} kB/s, {size}-byte writes"


def rates_run(peer, q):
    """CPU per MB of the running peer at each rate and write size of RATE_CASES."""
    figures = {}
    for rate, size, seconds in RATE_CASES:
        before = thread_cpu_seconds(peer.process.pid)
        written = run_writer(peer.line, {"mode": "paced", "rate": rate, "seconds": seconds * q,
                                         "size": size})
        wait_for(lambda: peer.line.queued() == 0, 30)
        time.sleep(0.2)  # the last frame ends and the log commits
        cpu = thread_cpu_seconds(peer.process.pid) - before
        figures[f"{peer.name} {rate_case_name(rate, size)} cpu/MB"] = cpu / (written["taken"] / 1e6)
    return figures

# Framing by 5 ms of silence with a CRC check of every frame, against the default rule.
FRAMING_OPTIONS = ("--frame-gap", "5", "--check-received", "CRC-16/MODBUS")
# Modbus RTU's framing, for frames of 256 bytes.
MODBUS_OPTIONS = ("--frame-chars", "3.5:modbus", "--frame-max", "256")
# Its silence above 19200 baud: a writer's pause this long inside a frame is a real one.
MODBUS_GAP_US = 1750


def busy_cores(count):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def one_run(args, scratch, q):
    binary = str(Path(args.build) / "app" / "comdebug")
    shim = str(Path(args.build) / "bench" / "libtiocm_shim.so")
    stream_bytes = int(8e6 * q)
    flat_seconds = 5 * q
    line_seconds = 15 * q
    idle_seconds = 60 * q
    figures = {}

    if "rates" in args.only:
        print("  comdebug, picocom-hex and the bare reader: rates and write sizes ...",
              file=sys.stderr)
        bare = str(Path(args.build) / "bench" / "bare_reader")
        for make in (lambda line: Comdebug(line, scratch, binary, True, False),
                     lambda line: Picocom(line, scratch),
                     lambda line: BareReader(line, scratch, bare)):
            for peer in with_peer(make):
                time.sleep(1)  # the window settles
                figures.update(rates_run(peer, q))

    if "logflat" in args.only:
        print("  comdebug with its log file: flat out ...", file=sys.stderr)
        for peer in with_peer(lambda line: Comdebug(line, scratch, binary)):
            flat = receive_run(peer, {"mode": "flat", "seconds": flat_seconds})
            figures["comdebug+log flat MB/s"] = flat["rate"]
            figures["comdebug+log flat peak RSS MB"] = peak_rss_mb(peer.process.pid)
            figures["comdebug+log flat counted == sent"] = float(flat["counted"] == flat["taken"])

    peers = {
        "picocom-hex": lambda line: Picocom(line, scratch),
        "CuteCom-hex": lambda line: CuteCom(line, scratch, shim),
    }
    for name, make in peers.items():
        if name.split("-")[0].lower() not in args.only:
            continue
        print(f"  {name}: 300 kB/s, flat out ...", file=sys.stderr)
        for peer in with_peer(make):
            run = receive_run(peer, {"mode": "paced", "rate": 300e3, "total": stream_bytes})
            figures[f"{name} 300k cpu/MB"] = run["cpu_per_mb"]
            flat = receive_run(peer, {"mode": "flat", "seconds": flat_seconds})
            figures[f"{name} flat MB/s"] = flat["rate"]

    # As a user runs it, then again with the log file, the only outside view of the receive
    # counter, which at these rates costs a good part of what the terminal itself does.
    if "comdebug" in args.only:
        print("  comdebug: 300 kB/s, flat out ...", file=sys.stderr)
    for peer in with_peer(lambda line: Comdebug(line, scratch, binary, True, False)) \
            if "comdebug" in args.only else ():
        run = receive_run(peer, {"mode": "paced", "rate": 300e3, "total": stream_bytes}, False)
        figures["comdebug 300k cpu/MB"] = run["cpu_per_mb"]
        figures["comdebug peak RSS MB"] = peak_rss_mb(peer.process.pid)
        flat = receive_run(peer, {"mode": "flat", "seconds": flat_seconds}, count=False)
        figures["comdebug flat MB/s"] = flat["rate"]
    if "log" in args.only:
        print("  comdebug with its log file: 300 kB/s, picocom's flat-out rate ...", file=sys.stderr)
    for peer in with_peer(lambda line: Comdebug(line, scratch, binary)) if "log" in args.only else ():
        run = receive_run(peer, {"mode": "paced", "rate": 300e3, "total": stream_bytes})
        figures["comdebug+log 300k cpu/MB"] = run["cpu_per_mb"]
        figures["comdebug 300k counted == sent"] = float(
            run["counted"] == run["taken"] == stream_bytes and run["refused"] == 0)
        figures["comdebug 300k refused"] = run["refused"]
        figures["comdebug 300k lost"] = stream_bytes - (run["counted"] or 0)
        paced = receive_run(peer, {"mode": "paced-blocking",
                                   "rate": figures["picocom-hex flat MB/s"] * 1e6,
                                   "seconds": flat_seconds})
        figures["comdebug at picocom rate MB/s"] = paced["rate"]
        figures["comdebug flat counted == sent"] = float(
            paced["counted"] == run["counted"] + paced["taken"])

    # The same receive over the network: rfc2217:// to ser2net on this host, its log file on.
    if "ser2net" in args.only:
        print("  comdebug through ser2net: 300 kB/s, 1 MB/s ...", file=sys.stderr)
    for rate, key in ((300e3, "300k"), (1e6, "1M")) if "ser2net" in args.only else ():
        for peer in with_peer(lambda line: ThroughSer2net(line, scratch, binary)):
            run = receive_run(peer, {"mode": "paced", "rate": rate, "seconds": line_seconds})
            figures[f"ser2net {key} cpu/MB"] = run["cpu_per_mb"]
            figures[f"ser2net {key} counted == taken"] = float(run["counted"] == run["taken"])
            figures[f"ser2net {key} taken MB"] = run["taken"] / 1e6

    if "framing" in args.only:
        print("  comdebug: 300 kB/s by the default rule and with framing options ...",
              file=sys.stderr)
        for name, options in (("default", ()), ("framed", FRAMING_OPTIONS)):
            for peer in with_peer(lambda line: Comdebug(line, scratch, binary, options=options)):
                run = receive_run(peer, {"mode": "paced", "rate": 300e3, "total": stream_bytes})
                figures[f"framing {name} 300k cpu/MB"] = run["cpu_per_mb"]
        frames = max(20, int(1000 * q))
        print(f"  comdebug: {frames} frames of 256 bytes at 115200 baud, 5 ms apart ...",
              file=sys.stderr)
        for peer in with_peer(lambda line: Comdebug(line, scratch, binary, options=MODBUS_OPTIONS)):
            run = receive_run(peer, {"count": frames, "size": 256, "rate": 11520, "gap": 0.005},
                              writer=lambda line, job: run_frame_writer(line, args.build, job))
            records = peer.received_records() or []
            whole = whole_frames(records, 256)
            steady = [n for n, pause in enumerate(run["pauses"]) if pause < MODBUS_GAP_US]
            figures["frames sent"] = frames
            figures["frames whole"] = len(whole)
            figures["frames records"] = len(records)
            figures["frames refused"] = run["refused"]
            figures["frames writer pause ms"] = 1000 * run["writer_pause"]
            figures["frames steady"] = len(steady)
            figures["frames steady whole"] = len(whole.intersection(steady))

    if "nfc" in args.only:
        print("  comdebug: a line without flow control ...", file=sys.stderr)
    for load in ("quiet", "busy") if "nfc" in args.only else ():
        hogs = busy_cores(os.cpu_count() - 1) if load == "busy" else []
        try:
            for rate in (300e3, 1e6):
                for peer in with_peer(lambda line: Comdebug(line, scratch, binary)):
                    run = receive_run(peer, {"mode": "paced", "rate": rate, "seconds": line_seconds})
                    key = f"nfc {int(rate / 1e3)}k {load}"
                    figures[key + " refused"] = run["refused"]
                    figures[key + " refused %"] = 100 * run["refused"] / max(1, run["taken"] + run["refused"])
                    figures[key + " counted == taken"] = float(run["counted"] == run["taken"])
                    figures[key + " writer pause ms"] = 1000 * run["writer_pause"]
        finally:
            for hog in hogs:
                hog.kill()
                hog.wait()

    if "idle" in args.only:
        print("  comdebug: idle ...", file=sys.stderr)
    for state, open_port in (("port open", True), ("no port", False)) if "idle" in args.only else ():
        figures[f"idle {state} %"] = float("nan")
        try:
            # Without a log file, whose writer flushes on a timer of its own.
            for peer in with_peer(lambda line: Comdebug(line, scratch, binary, open_port, False)):
                # The caret stops blinking after this long without input, as on the desktop.
                time.sleep(12)
                # Clock ticks of the whole process, threads that ended included: 60 s
                # resolve 0.017 % of a core.
                before, start = cpu_seconds(peer.process.pid), time.monotonic()
                time.sleep(idle_seconds)
                figures[f"idle {state} %"] = (cpu_seconds(peer.process.pid) - before) / (
                    time.monotonic() - start) * 100
        except RuntimeError as error:
            print(f"  idle, {state}: {error}", file=sys.stderr)

    print("  comdebug: start to shown window ...", file=sys.stderr)
    starts = []
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=str(Path(scratch) / "config"))
    for _ in range(5 if "start" in args.only else 0):
        start = time.monotonic()
        program = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                                        capture_output=True).returncode == 0, 10, 0.002)
        starts.append((time.monotonic() - start) * 1000)
        program.terminate()
        program.wait()
    if starts:
        figures["window shown ms"] = statistics.median(starts)
    if "bench" not in args.only:
        return figures

    # The replies through ser2net come from the same process, right after the local ones.
    print("  the window's reply latency, local and through ser2net, and timed sends "
          "(terminal_bench, xcb) ...", file=sys.stderr)
    bench = subprocess.run(
        [str(Path(args.build) / "bench" / "terminal_bench"), "--tsv", "--only",
         "latency,timed,ser2net",
         "--frames", str(max(20, int(300 * q))), "--timed", str(max(2, int(10 * q)))],
        env=dict(os.environ, QT_QPA_PLATFORM="xcb"), capture_output=True, text=True)
    if bench.returncode != 0:
        print(f"  terminal_bench failed: {bench.stderr.strip()}", file=sys.stderr)
    for row in bench.stdout.splitlines():
        cells = row.split("\t")
        if cells[0] == "reply latency, p99":
            figures["reply p99 ms"] = float(cells[1].split()[0])
        elif cells[0] == "reply latency through ser2net, p99":
            figures["ser2net reply p99 ms"] = float(cells[1].split()[0])
        elif cells[0] == "timed send error":
            figures["timed send error %"] = abs(float(cells[1].split()[0]))
    return figures


# ---- the table ----------------------------------------------------------------------------------

def goals(f):
    """(figure, measured, goal, met) for every goal of the issue, from one run's figures."""
    f = collections.defaultdict(lambda: float("nan"), f)
    pico, cute, ours = f["picocom-hex 300k cpu/MB"], f["CuteCom-hex 300k cpu/MB"], f["comdebug 300k cpu/MB"]
    rows = [
        ("300 kB/s, 8 MB: every byte counted, writer never held back",
         f"{f['comdebug 300k lost']:.0f} lost, {f['comdebug 300k refused']:.0f} refused",
         "0 lost, 0 refused", f["comdebug 300k counted == sent"] == 1),
        ("300 kB/s: CPU per MB, comdebug / picocom-hex / CuteCom-hex",
         f"{ours:.3f} / {pico:.3f} / {cute:.3f} s", "-", None),
        ("300 kB/s: CPU per MB, comdebug with --log, / picocom-hex",
         f"{f['comdebug+log 300k cpu/MB']:.3f} s, {f['comdebug+log 300k cpu/MB'] / pico:.2f} x",
         "-", None),
        ("300 kB/s: CPU per MB, comdebug / picocom-hex", f"{ours / pico:.2f} x", "<= 2 x",
         ours <= 2 * pico),
        ("300 kB/s: CPU per MB, comdebug / CuteCom-hex", f"{ours / cute:.2f} x", "<= 0.33 x",
         ours <= cute / 3),
        ("flat out: comdebug (no log file) / picocom-hex / CuteCom-hex",
         f"{f['comdebug flat MB/s']:.2f} / {f['picocom-hex flat MB/s']:.2f} / "
         f"{f['CuteCom-hex flat MB/s']:.2f} MB/s", ">= picocom-hex",
         f["comdebug flat MB/s"] >= f["picocom-hex flat MB/s"]),
        ("at picocom-hex's flat-out rate, counted by the log file",
         f"{f['comdebug at picocom rate MB/s']:.2f} MB/s, "
         f"{'every byte counted' if f['comdebug flat counted == sent'] == 1 else 'bytes missing'}",
         ">= 0.98 x picocom-hex, every byte counted",
         f["comdebug at picocom rate MB/s"] >= 0.98 * f["picocom-hex flat MB/s"]
         and f["comdebug flat counted == sent"] == 1),
    ]
    rows += [
        ("through ser2net (rfc2217://), 300 kB/s: CPU per MB with --log / over a local pty",
         f"{f['ser2net 300k cpu/MB']:.3f} s, {f['ser2net 300k cpu/MB'] / f['comdebug+log 300k cpu/MB']:.2f} x",
         "<= 1.5 x", f["ser2net 300k cpu/MB"] <= 1.5 * f["comdebug+log 300k cpu/MB"]),
        ("through ser2net (rfc2217://), 1 MB/s, 15 s: every byte counted",
         f"{f['ser2net 1M taken MB']:.1f} MB, "
         f"{'every byte counted' if f['ser2net 1M counted == taken'] == 1 else 'bytes missing'}",
         "every byte counted", f["ser2net 1M counted == taken"] == 1),
    ]
    framed, plain = f["framing framed 300k cpu/MB"], f["framing default 300k cpu/MB"]
    rows += [
        ("300 kB/s, 5 ms gap and CRC check: CPU per MB / default rule",
         f"{framed:.3f} / {plain:.3f} s, {framed / plain:.2f} x", "<= 1.15 x",
         framed <= 1.15 * plain),
        ("frames of 256 bytes at 115200, 5 ms apart: records, whole",
         f"{f['frames records']:.0f} records, {f['frames whole']:.0f} whole of "
         f"{f['frames sent']:.0f}", "one whole record each",
         f["frames records"] == f["frames sent"] == f["frames whole"] and f["frames refused"] == 0),
        # A frame inside which the writer paused 1.75 ms or more had a real silence: the reader
        # may split it, and only the others are judged.
        ("frames the writer sent steadily: whole records",
         f"{f['frames steady whole']:.0f} whole of {f['frames steady']:.0f} "
         f"(longest pause {f['frames writer pause ms']:.2f} ms)", "one whole record each",
         f["frames steady whole"] == f["frames steady"] and f["frames refused"] == 0),
        ("frames the writer paused in for 1.75 ms or more",
         f"{f['frames sent'] - f['frames steady']:.0f} of {f['frames sent']:.0f}", "< 1 %",
         f["frames sent"] - f["frames steady"] < f["frames sent"] / 100),
    ]
    for load in ("quiet", "busy"):
        for rate in ("300k", "1000k"):
            key = f"nfc {rate} {load}"
            rows.append((f"no flow control, {rate}B/s, 15 s, {load}: refused, counter == taken",
                         f"{f[key + ' refused']:.0f} ({f[key + ' refused %']:.2f} %), "
                         f"{'equal' if f[key + ' counted == taken'] == 1 else 'differs'}, "
                         f"writer paused {f[key + ' writer pause ms']:.0f} ms",
                         "0 refused, equal", f[key + " refused"] == 0 and f[key + " counted == taken"] == 1))
    rows += [
        ("idle 60 s, window shown, port open", f"{f['idle port open %']:.3f} % of a core", "<= 0.05 %",
         f["idle port open %"] <= 0.05),
        ("idle 60 s, window shown, no port", f"{f['idle no port %']:.3f} % of a core", "<= 0.05 %",
         f["idle no port %"] <= 0.05),
        ("peak RSS", f"{f['comdebug peak RSS MB']:.1f} MB", "< 60 MB", f["comdebug peak RSS MB"] < 60),
        ("reply latency p99", f"{f.get('reply p99 ms', float('nan')):.2f} ms", "<= 32 ms",
         f.get("reply p99 ms", 99) <= 32),
        ("reply latency p99 through ser2net (rfc2217://) / local, same run",
         f"{f.get('ser2net reply p99 ms', float('nan')):.2f} / "
         f"{f.get('reply p99 ms', float('nan')):.2f} ms", "<= local p99 + 5 ms",
         f.get("ser2net reply p99 ms", 99) <= f.get("reply p99 ms", 0) + 5),
        ("timed-send error (20 ms)", f"{f.get('timed send error %', float('nan')):.2f} %", "within 1 %",
         f.get("timed send error %", 99) <= 1),
        ("flat out with --log: peak RSS, counted by the log file",
         f"{f['comdebug+log flat peak RSS MB']:.1f} MB at {f['comdebug+log flat MB/s']:.2f} MB/s, "
         f"{'every byte counted' if f['comdebug+log flat counted == sent'] == 1 else 'bytes missing'}",
         "< 60 MB, every byte counted",
         f["comdebug+log flat peak RSS MB"] < 60 and f["comdebug+log flat counted == sent"] == 1),
        ("start to shown window (median of 5)", f"{f['window shown ms']:.0f} ms", "<= 300 ms",
         f["window shown ms"] <= 300),
    ]
    return rows


def rate_rows(f):
    """(case, comdebug s/MB, picocom-hex s/MB, ratio, goal, met, bare reader s/MB, ratio to it,
    stretch met) for each row of RATE_CASES."""
    f = collections.defaultdict(lambda: float("nan"), f)
    rows = []
    for rate, size, _ in RATE_CASES:
        case = rate_case_name(rate, size)
        ours, pico = f[f"comdebug {case} cpu/MB"], f[f"picocom-hex {case} cpu/MB"]
        bare = f[f"bare reader {case} cpu/MB"]
        limit = 0.5 if rate >= 300e3 and size <= 64 else 1.0
        rows.append((case, f"{ours:.3f}", f"{pico:.3f}", f"{ours / pico:.2f} x", f"<= {limit} x",
                     "met" if ours <= limit * pico else "missed", f"{bare:.3f}",
                     f"{ours / bare:.2f} x", "met" if ours <= 3 * bare else "missed"))
    return rows


def print_rates(title, f):
    rows = rate_rows(f)
    if all("nan" in row[1] for row in rows):
        return
    print(f"\n{title}: CPU per MB, all threads")
    header = ("case", "comdebug s/MB", "picocom-hex s/MB", "ratio", "goal", "met/missed",
              "bare reader s/MB", "ratio", "<= 3 x")
    width = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, width)).rstrip())
    sys.stdout.flush()


def print_table(title, rows):
    print(f"\n{title}")
    width = [max(len(str(r[i])) for r in rows) for i in range(3)]
    print(f"{'figure':<{width[0]}}  {'measured':<{width[1]}}  {'goal':<{width[2]}}  met/missed")
    # Rows of the sections left out (--only) measured nothing.
    rows = [row for row in rows if "nan" not in row[1]]
    for figure, measured, goal, met in rows:
        verdict = "-" if met is None else ("met" if met else "missed")
        print(f"{figure:<{width[0]}}  {measured:<{width[1]}}  {goal:<{width[2]}}  {verdict}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--write")
    parser.add_argument("--fd", type=int)
    parser.add_argument("--only", type=lambda names: set(names.split(",")), default=set(SECTIONS),
                        help="comma-separated sections: " + ",".join(SECTIONS))
    args = parser.parse_args()
    if args.write:
        job = json.loads(args.write)
        if job["mode"] == "flat":
            result = write_flat_out(args.fd, job["seconds"])
        elif job["mode"] == "paced-blocking":
            result = write_paced_blocking(args.fd, job["rate"], job["seconds"])
        else:
            result = write_paced(args.fd, job["rate"], job.get("total", 0), job.get("seconds", 0),
                                 job.get("size", 0))
        print(json.dumps(result))
        return 0
    runs = []
    with tempfile.TemporaryDirectory() as scratch:
        for n in range(args.runs):
            print(f"run {n + 1} of {args.runs} ...", file=sys.stderr)
            runs.append(one_run(args, scratch, 0.1 if args.quick else 1))
            print_rates(f"run {n + 1}", runs[-1])
            print_table(f"run {n + 1}", goals(runs[-1]))
    medians = {key: statistics.median(run[key] for run in runs) for key in runs[0]}
    print_rates(f"medians of {len(runs)} runs", medians)
    print_table(f"medians of {len(runs)} runs", goals(medians))
    return 0


if __name__ == "__main__":
    sys.exit(main())
