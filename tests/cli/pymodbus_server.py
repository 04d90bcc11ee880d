#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""pymodbus's TCP server, a Modbus slave we did not write, for our command line to talk to on loopback.

usage: pymodbus_server.py FRAMING [ADDRESS=VALUE ...]
  FRAMING  socket (Modbus TCP) or rtu (RTU frames over TCP, as a transparent serial server)
Holding registers 0x0000..0x06FF, every unit id, on 127.0.0.1 at a port the system picks; prints
"listening on PORT" once it serves. Then reads commands on standard input, one per line:
  get ADDRESS COUNT   prints the registers, space-separated
  functions           prints the function codes answered since the last time it was asked
and ends when standard input does.
"""

import asyncio
import logging
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusTcpServer

REGISTER_COUNT = 0x0700


async def serve(framing, assignments):
    block = ModbusSequentialDataBlock(0, [0] * REGISTER_COUNT)
    for assignment in assignments:
        address, value = (int(part, 0) for part in assignment.split("="))
        block.setValues(address, [value & 0xFFFF])
    # zero_mode: the address in the request is the register's, with no offset of one.
    context = ModbusServerContext(slaves=ModbusSlaveContext(hr=block, zero_mode=True), single=True)
    answered = []

    def note(response):
        answered.append(response.function_code)
        return response, False

    framer = {"socket": ModbusSocketFramer, "rtu": ModbusRtuFramer}[framing]
    server = ModbusTcpServer(context, framer=framer, address=("127.0.0.1", 0), response_manipulator=note)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print(f"listening on {server.server.sockets[0].getsockname()[1]}", flush=True)

    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        words = line.split()
        if words[:1] == ["get"]:
            print(" ".join(str(v) for v in block.getValues(int(words[1], 0), int(words[2], 0))), flush=True)
        elif words[:1] == ["functions"]:
            print(" ".join(str(f) for f in answered), flush=True)
            answered.clear()
    await server.shutdown()
    serving.cancel()


def main():
    logging.disable(logging.CRITICAL)
    asyncio.run(serve(sys.argv[1], sys.argv[2:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
