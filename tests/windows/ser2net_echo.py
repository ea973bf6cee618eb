#!/usr/bin/env python3
"""A real ser2net for the Windows tests under Wine, in front of a pseudo-terminal that echoes.

Starts Debian's ser2net on two free loopback ports, one telnet(rfc2217) and one raw tcp
accepter, with a pseudo-terminal as the device whose far end sends back every byte it gets.
Prints "ready RFC2217_PORT TCP_PORT" once both listen, and runs until it is stopped (SIGTERM);
ser2net is ended by its PID.
"""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_ports import free_port, listening  # noqa: E402


def main():
    master, slave = pty.openpty()
    tty.setraw(master)
    device = os.ttyname(slave)
    folder = tempfile.mkdtemp(prefix="comdebug-ser2net-")
    rfc2217, raw = free_port(), free_port()
    config = os.path.join(folder, "ser2net.yaml")
    with open(config, "w") as out:
        out.write(
            "%YAML 1.1\n---\n"
            f"connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{rfc2217}\n"
            f"  connector: serialdev,{device},115200n81,local\n"
            f"connection: &tcp\n  accepter: tcp,127.0.0.1,{raw}\n"
            f"  connector: serialdev,{device},115200n81,local\n"
        )
    server = subprocess.Popen(
        ["/usr/sbin/ser2net", "-n", "-d", "-c", config, "-P", os.path.join(folder, "pid")],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )

    def stop(*_):
        os.kill(server.pid, signal.SIGTERM)
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    for _ in range(500):
        if listening(rfc2217) and listening(raw):
            break
        time.sleep(0.01)
    print(f"ready {rfc2217} {raw}", flush=True)
    while True:
        select.select([master], [], [])
        try:
            data = os.read(master, 4096)
        except OSError:
            continue
        os.write(master, data)


if __name__ == "__main__":
    main()
