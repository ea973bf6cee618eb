#!/usr/bin/env python3
"""COM ports for the Windows tests under Wine: pseudo-terminals linked into a Wine prefix.

--pair A B links COMA and COMB to two pseudo-terminals joined like a null-modem cable: what is
written to one arrives at the other. --hangup N links COMN to a pseudo-terminal whose far end
closes when the text HANGUP arrives, as an unplugged device does. Every port is also listed in
HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM by the caller. Prints "ready" once the links stand and
runs until it is stopped (SIGTERM) or its standard input closes.
"""

import argparse
import os
import pty
import select
import signal
import sys
import tty


def link_port(prefix, number):
    master, slave = pty.openpty()
    tty.setraw(master)
    link = os.path.join(prefix, "dosdevices", f"com{number}")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    # The slave stays open here as well, so that the line keeps its settings between the
    # tests' opens and closes.
    return master, slave


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--pair", nargs=2, type=int, action="append", default=[])
    parser.add_argument("--hangup", type=int, action="append", default=[])
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    peer = {}  # master -> the master its bytes go to
    hangup = {}  # master -> (slave, what arrived so far)
    for a, b in args.pair:
        ma, _ = link_port(args.prefix, a)
        mb, _ = link_port(args.prefix, b)
        peer[ma], peer[mb] = mb, ma
    for n in args.hangup:
        master, slave = link_port(args.prefix, n)
        hangup[master] = [slave, b""]
    print("ready", flush=True)

    while True:
        readable, _, _ = select.select([sys.stdin, *peer, *hangup], [], [])
        for fd in readable:
            if fd is sys.stdin:
                if not sys.stdin.buffer.read1(4096):
                    return
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if fd in peer:
                out = memoryview(data)
                while out:
                    out = out[os.write(peer[fd], out):]
            elif fd in hangup:
                hangup[fd][1] = (hangup[fd][1] + data)[-16:]
                if b"HANGUP" in hangup[fd][1]:
                    slave, _ = hangup.pop(fd)
                    os.close(fd)
                    os.close(slave)


if __name__ == "__main__":
    main()
