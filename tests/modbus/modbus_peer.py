#!/usr/bin/python3
"""A Modbus RTU peer for comdebug's tests, from Debian's python3-pymodbus.

It makes two pseudo-terminals and relays bytes between their master ends, so that comdebug
opens one (through a COMn link in the port directory) and pymodbus the other. Opening and
closing comdebug's side (its probes do) never hangs up pymodbus's line.

    modbus_peer.py server --link DIR/COM7 [--unit 1] [--baud 9600]
        a server of unit 1 whose holding registers 0..124 hold 1000 + their address
    modbus_peer.py client --link DIR/COM7 [--baud 9600] [--timeout S]
        a client; each line "read UNIT ADDRESS COUNT" or "write UNIT ADDRESS COUNT" on
        standard input sends one request, and its result comes back as one line of JSON

Both print "ready" once the link is there and go on until standard input ends. A line
"raw HEX" writes those bytes to comdebug as they stand.
"""

import argparse
import asyncio
import json
import logging
import os
import pty
import select
import sys
import threading
import tty


def raw_pty():
    master, slave = pty.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    return master, slave, os.ttyname(slave)


class Relay(threading.Thread):
    """Copies bytes both ways between the master ends of two ptys."""

    def __init__(self, a, b):
        super().__init__(daemon=True)
        self.a, self.b = a, b

    def run(self):
        while True:
            ready, _, _ = select.select([self.a, self.b], [], [])
            for source in ready:
                target = self.b if source == self.a else self.a
                try:
                    data = os.read(source, 65536)
                except OSError:
                    return
                os.write(target, data)


def write_raw(line, comdebug_master):
    """A "raw HEX" line: the bytes go to comdebug as they stand."""
    os.write(comdebug_master, bytes.fromhex(line.split(None, 1)[1]))


def serve(args, peer_path, comdebug_master):
    from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                    ModbusSlaveContext)
    from pymodbus.server import StartAsyncSerialServer
    from pymodbus.transaction import ModbusRtuFramer

    # Holding registers 0..124 hold 1000 + their address; the block counts from 1.
    registers = ModbusSequentialDataBlock(1, [1000 + i for i in range(125)])
    context = ModbusServerContext(slaves={args.unit: ModbusSlaveContext(hr=registers)},
                                  single=False)

    async def main():
        server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer,
                                              port=peer_path, baudrate=args.baud,
                                              defer_start=True)
        await server.start()
        print("ready", flush=True)
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                break
            if line.startswith("raw "):
                write_raw(line, comdebug_master)
        await server.shutdown()

    asyncio.run(main())


def run_client(args, peer_path, comdebug_master):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusRtuFramer

    client = ModbusSerialClient(port=peer_path, framer=ModbusRtuFramer, baudrate=args.baud,
                                timeout=args.timeout, retries=0)
    client.connect()
    print("ready", flush=True)
    for line in iter(sys.stdin.readline, ""):
        words = line.split()
        if not words:
            continue
        if words[0] == "raw":
            write_raw(line, comdebug_master)
            continue
        unit, address, count = (int(w) for w in words[1:4])
        if words[0] == "read":
            result = client.read_holding_registers(address, count, slave=unit)
        else:
            result = client.write_registers(address, [i for i in range(count)], slave=unit)
        if result.isError():
            print(json.dumps({"error": str(result)}), flush=True)
        elif words[0] == "read":
            print(json.dumps({"registers": result.registers}), flush=True)
        else:
            print(json.dumps({"written": result.count}), flush=True)
    client.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=["server", "client"])
    parser.add_argument("--link", required=True)
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--timeout", type=float, default=1.0)
    args = parser.parse_args()
    # pymodbus reports its own shutdown as an error.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    comdebug_master, comdebug_slave, comdebug_path = raw_pty()
    peer_master, peer_slave, peer_path = raw_pty()
    # Both slave ends stay open here too, so that neither master reads EIO while comdebug
    # or pymodbus has its end closed.
    os.symlink(comdebug_path, args.link)
    try:
        Relay(comdebug_master, peer_master).start()
        if args.role == "server":
            serve(args, peer_path, comdebug_master)
        else:
            run_client(args, peer_path, comdebug_master)
    finally:
        os.unlink(args.link)
        os.close(comdebug_slave)
        os.close(peer_slave)


if __name__ == "__main__":
    main()
