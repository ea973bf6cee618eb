"""Loopback TCP ports for the scripts that start a ser2net: one that is free now, and whether
something listens on one (read from /proc/net/tcp, so that asking does not connect)."""

import socket


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def listening(port):
    with open("/proc/net/tcp") as table:
        return any(
            fields[1] == f"0100007F:{port:04X}" and fields[3] == "0A"
            for fields in (line.split() for line in table.readlines()[1:])
        )
