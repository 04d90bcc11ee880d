#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""pymodbus's client, a Modbus master we did not write, against the virtual module on loopback.

usage: pymodbus_client.py FRAMING PORT UNIT OPERATION...
  FRAMING    socket (Modbus TCP) or rtu (RTU frames over TCP)
  OPERATION  read:ADDR:COUNT, write:ADDR:VALUE (function 06), write-many:ADDR:V1,V2,... (function 16)
Prints one line per operation: "ok" and the registers read, "exception CODE" or "error TEXT".
"""

import logging
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.pdu import ExceptionResponse


def run(client, unit, operation):
    kind, address, values = (operation.split(":") + [""])[:3]
    address = int(address, 0)
    if kind == "read":
        return client.read_holding_registers(address, int(values, 0), slave=unit)
    if kind == "write":
        return client.write_register(address, int(values, 0), slave=unit)
    if kind == "write-many":
        return client.write_registers(address, [int(v, 0) for v in values.split(",")], slave=unit)
    raise ValueError(f"unknown operation {operation}")


def main():
    logging.disable(logging.CRITICAL)
    framing, port, unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    framer = {"socket": ModbusSocketFramer, "rtu": ModbusRtuFramer}[framing]
    client = ModbusTcpClient("127.0.0.1", port=port, framer=framer, timeout=1, retries=0)
    if not client.connect():
        print("error no connection")
        return 1
    for operation in sys.argv[4:]:
        try:
            reply = run(client, unit, operation)
        except Exception as error:  # any failure is a line of output, not a stack trace
            print(f"error {type(error).__name__}")
            continue
        if isinstance(reply, ExceptionResponse):
            print(f"exception {reply.exception_code}")
        elif reply.isError():
            print(f"error {type(reply).__name__}")
        else:
            print(" ".join(["ok"] + [str(v) for v in getattr(reply, "registers", [])]))
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
