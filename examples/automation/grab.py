#!/usr/bin/env python3
"""A scripted grab through the automation components.

    grab.py --address A.B.C.D --frames N --out DIR [--camera NAME]

Builds a device configuration, connects a grabber object to the device, grabs N frames into an image
buffer object and writes each one, read in place as a byte array, as DIR/frame_NNNN.pgm (8-bit gray),
with one line per frame and a summary. With --camera the camera registry creates a camera of that
class on the grabber, the buffer takes the camera's size, and the frames are grabbed through the
camera. Exits 0 when every frame was good, 1 when one was not, 2 on a failure (a folder it cannot
write, a grab that fails), 130 after Ctrl-C (as a shell reports a program that Ctrl-C ended). It finds
the kit it is part of by itself (<root>/bin/scripts/grab.py).
"""

import argparse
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
            print("%s: cannot load the kit's Python package qvauto from PYTHONPATH or %s/Binaries: %s"
                  % (os.path.basename(sys.argv[0]), root, error), file=sys.stderr)
            sys.exit(2)
    if not hasattr(qvauto, "CreateObject"):
        # Only the package's folder: a build tree in which the scripts' target was not built.
        print("%s: the kit's Python package qvauto in %s is not built: build the target qv-scripts "
              "(cmake --build build --target qv-scripts)"
              % (os.path.basename(sys.argv[0]), next(iter(qvauto.__path__), "")), file=sys.stderr)
        sys.exit(2)
    return qvauto


class KitVersion(argparse.Action):
    """--version, as the kit's programs answer it, whatever else is given."""

    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, help="print the script's and the kit's version")

    def __call__(self, parser, namespace, values, option_string=None):
        print("%s (OrvexGigE kit) %s" % (parser.prog, kit().KIT_VERSION))
        parser.exit()


MODE_UDP = 1
GRAYSCALE_8 = 0x10001
MAX_FRAMES = 1000000


def frame_count(text):
    """--frames: 1 to 1000000, as the kit's programs take it."""
    try:
        value = int(text, 0)
    except ValueError:
        value = 0
    if not 1 <= value <= MAX_FRAMES:
        raise argparse.ArgumentTypeError("%r is not a count of frames from 1 to %d" % (text, MAX_FRAMES))
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="Exit status: 0 when every frame was good, 1 when one was "
                                            "not, 2 on a failure, 130 after Ctrl-C.")
    parser.add_argument("--address", required=True, help="the device's IPv4 address")
    parser.add_argument("--frames", type=frame_count, default=1, help="frames to grab (1 to %d)" % MAX_FRAMES)
    parser.add_argument("--out", required=True, help="folder for the frames")
    parser.add_argument("--camera", help="grab through a camera of this class")
    parser.add_argument("--version", action=KitVersion)
    args = parser.parse_args(argv)
    qvauto = kit()
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        print("grab.py: cannot make the folder %s: %s" % (args.out, error.strerror or error), file=sys.stderr)
        return 2

    good = grabbed = 0
    try:
        entry = qvauto.CreateObject("QvComComp.QvDeviceConfig")
        entry.AccessMode = MODE_UDP
        entry.Address = "[%s]" % args.address
        # Generous time-outs (milliseconds): the defaults give a packet a millisecond.
        entry.FirstPacketTimeOut = entry.PacketTimeOut = entry.RequestTimeOut = 1000
        config = qvauto.CreateObject("QvComComp.QvConfig")
        config.AddDevice(entry)

        grabber = qvauto.CreateObject("QvCamComp.QvGrabber")
        grabber.Connect(config, 0)
        source = grabber
        if args.camera:
            registry = qvauto.CreateObject("QvCamComp.QvCameraRegistry")
            registry.FindCameraByName(args.camera)
            source = registry.CreateCamera(grabber)
            print("camera %s" % registry.Name)
        channel = qvauto.CreateObject("QvComComp.QvChannel")
        channel.Initialize(0, "")
        # The size as it is now: a camera has set its own on the grabber when it was made.
        width, height = source.SizeX, source.SizeY
        buffer = qvauto.CreateObject("QvCamComp.QvImageBuffer")
        buffer.Initialize(width, height, GRAYSCALE_8)

        for number in range(args.frames):
            source.Grab(channel, buffer, 0)
            frame = buffer.LockForRead(buffer.FLAG_ERROR_IF_EMPTY)
            try:
                status = buffer.ReadImageStatus
                data = bytes(frame)
            finally:
                buffer.SignalReadEnd()
            grabbed += 1
            name = os.path.join(args.out, "frame_%04d.pgm" % number)
            with open(name, "wb") as out:
                out.write(b"P5\n%d %d\n255\n" % (width, height))
                out.write(data[: width * height])
            ok = status == 0 and len(data) >= width * height
            good += ok
            print("frame %d: %d bytes, status %d, %s" % (number, len(data), status, name))
        source = None  # a camera goes before its grabber
        grabber.Disconnect()
    except qvauto.AutomationError as error:
        print("grab.py: %s" % error, file=sys.stderr)
        return summary(good, grabbed, args.frames, 2)
    except OSError as error:
        print("grab.py: cannot write %s: %s" % (error.filename or args.out, error.strerror or error),
              file=sys.stderr)
        return summary(good, grabbed, args.frames, 2)
    except KeyboardInterrupt:
        print("grab.py: interrupted", file=sys.stderr)
        return summary(good, grabbed, args.frames, 130)
    return summary(good, grabbed, args.frames, 0 if good == args.frames else 1)


def summary(good, grabbed, frames, status):
    """The closing line, whatever ended the grabs; gives the status back."""
    print("%d of %d frames grabbed, %d good" % (grabbed, frames, good))
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:  # before the grabs began
        print("grab.py: interrupted", file=sys.stderr)
        sys.exit(130)
