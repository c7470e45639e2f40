#!/usr/bin/env python3
"""Connects a device through the automation layer, as a script of the kit's users does.

    device.py --address A.B.C.D

Builds a configuration of one entry (the device at that address, access mode 1), connects a QvDevice
object of QvComComp with it and prints the device's identifiers, its channel count and its packet
size. Exit status: 0 once connected, 1 with the failure's text, 2 for bad arguments. It finds the kit
it is part of by itself: build/bin/scripts/device.py or <root>/bin/scripts/device.py --address ...
"""

import argparse
import ipaddress
import os
import sys


def kit():
    """The kit's Python package: from PYTHONPATH when it is there, else from the kit this script is part
    of (the script lies in <root>/bin/scripts, the package in <root>/Binaries)."""
    try:
        import qvauto
    except ImportError:
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
        sys.path.append(os.path.join(root, "Binaries"))
        try:
            import qvauto
        except ImportError as error:
            sys.exit("%s: cannot load the kit's Python package qvauto from PYTHONPATH or %s/Binaries: %s"
                     % (os.path.basename(sys.argv[0]), root, error))
    if not hasattr(qvauto, "CreateObject"):
        # Only the package's folder: a build tree in which the scripts' target was not built.
        sys.exit("%s: the kit's Python package qvauto in %s is not built: build the target qv-scripts "
                 "(cmake --build build --target qv-scripts)"
                 % (os.path.basename(sys.argv[0]), next(iter(qvauto.__path__), "")))
    return qvauto


class KitVersion(argparse.Action):
    """--version, as the kit's programs answer it, whatever else is given."""

    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, help="print the script's and the kit's version")

    def __call__(self, parser, namespace, values, option_string=None):
        print("%s (OrvexGigE kit) %s" % (parser.prog, kit().KIT_VERSION))
        parser.exit()


def connect(qvauto, address):
    config = qvauto.CreateObject("QvComComp.QvConfig")
    entry = qvauto.CreateObject("QvComComp.QvDeviceConfig")
    entry.Name = "Device"
    entry.Address = "[%s]" % address
    entry.AccessMode = 1  # through the system's sockets
    entry.PacketSize = 1440
    entry.PacketTimeOut = 500
    entry.RequestTimeOut = 5000
    config.AddDevice(entry)
    device = qvauto.CreateObject("QvComComp.QvDevice")
    device.Connect(config, 0, 0)
    return device


def main():
    parser = argparse.ArgumentParser(description="Connects a device and prints what it is.")
    parser.add_argument("--address", required=True, help="the device's IPv4 address")
    parser.add_argument("--version", action=KitVersion)
    arguments = parser.parse_args()
    try:
        ipaddress.IPv4Address(arguments.address)
    except ValueError:
        parser.error("--address needs an IPv4 address such as 192.168.1.10")
    qvauto = kit()
    try:
        device = connect(qvauto, arguments.address)
        _, device_id, module_id, sub_module_id = device.GetId(qvauto.OUT, qvauto.OUT, qvauto.OUT)
        print("device 0x%02X, module 0x%02X, sub-module 0x%02X" % (device_id, module_id, sub_module_id))
        print("channels %d" % device.ChannelCount)
        print("packet size %d" % device.PacketSize)
        device.Disconnect()
    except qvauto.AutomationError as failure:
        print("device.py: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
