#!/usr/bin/env -S --block-signal=INT python3
"""A scripted grab through the automation components.

    grab.py --address A.B.C.D --frames N --out DIR [--channel C] [--camera NAME]

Builds a device configuration, connects a grabber object to the device, grabs N frames into an image
buffer object and writes each one, read in place as a byte array, as DIR/frame_NNNN.pgm (8-bit gray),
with one line per frame and a summary. Each file is written whole or not at all (through a temporary
file renamed over its name). With --camera the camera registry creates a camera of that class on the
grabber, the buffer takes the camera's size, and the frames are grabbed through the camera; a camera
that talks over the device's serial link must answer there first. A time without images follows the
kit's rule (docs/programs.md) through the kit's own loop (the automation layer's QvStreamLoop), as
qv-grab --single does, with the same lines and outcomes: a time without images shorter than the request
time-out (5 s) costs nothing; after it, each request time-out without an image is a failed grab, said
with its cause (the device stopped answering, its images do not arrive, another program has the stream,
the stream was asked for again but no image came), and ten failed grabs in a row end the run. As it
ends, the script lets the stream go when the word in force is its own. Exits 0 when every frame was good
and no time without images reached the request time-out, 1 otherwise or when the run ended early, 2
on a failure to begin (a folder it cannot write, a camera that does not answer, a device it cannot
reach), 130 after Ctrl-C (as a shell reports a program that Ctrl-C ended); a second Ctrl-C ends it at
once. It finds the kit it is part of by itself (<root>/bin/scripts/grab.py).
"""

import argparse
import os
import signal
import sys
import threading
import time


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
# The kit's packet and request time-outs, in milliseconds (a first packet has none of its own).
PACKET_TIMEOUT_MS = 500
REQUEST_TIMEOUT_MS = 5000
# What the kit's loop says next (its Poll): the run is over.
OVER = 2
# The kit's result code (the low word of an automation failure) of a grab that was ended.
ABORTED = 1


def frame_count(text):
    """--frames: 1 to 1000000, as the kit's programs take it."""
    try:
        value = int(text, 0)
    except ValueError:
        value = 0
    if not 1 <= value <= MAX_FRAMES:
        raise argparse.ArgumentTypeError("%r is not a count of frames from 1 to %d" % (text, MAX_FRAMES))
    return value


def interrupt_once(signum, frame):
    """Ctrl-C: said at once, even while a grab waits; the grabs end with their summary and whole frames.
    A second one ends the script at once, as it would have without this."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    print("grab.py: interrupted", file=sys.stderr)
    sys.stderr.flush()
    raise KeyboardInterrupt


def grab(grabber, source, channel, buffer):
    """One grab through source; its failure (an AutomationError), or None. The grab runs on a thread of
    its own while this one waits, so that Ctrl-C is taken at once: the grab is then aborted."""
    failure = []

    def run():
        try:
            source.Grab(channel, buffer, 0)
        except Exception as error:  # noqa: BLE001 - handed to the waiting thread
            failure.append(error)

    worker = threading.Thread(target=run)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(0.05)
    finally:
        if worker.is_alive():  # interrupted
            grabber.AbortGrab(channel)
            worker.join()
    if failure and not isinstance(failure[0], qvauto.AutomationError):
        raise failure[0]
    return failure[0] if failure else None


class StreamRule:
    """The kit's loop of a time without images (docs/programs.md) around the script's single grabs: the
    automation layer's QvStreamLoop, whose looks read the channel's grab-control word on a thread of
    their own; its lines are said here as the kit's programs say them."""

    def __init__(self, grabber, channel, device):
        self.loop = qvauto.CreateObject("QvCamComp.QvStreamLoop")
        self.loop.Initialize(grabber, channel, device)
        self.grabbed = 0

    def say(self):
        lines = self.loop.Lines
        if lines:
            for line in lines.split("\n"):
                print("grab.py: %s" % line, file=sys.stderr)
            sys.stderr.flush()

    def call(self, step):
        try:
            return step()
        finally:
            self.say()

    def starting(self):
        self.call(self.loop.Starting)

    def turn(self):
        """Before a grab: False when the run is over; waits while another program's word is in force."""
        while True:
            if self.call(self.loop.Poll) == OVER:
                return False
            if self.loop.MayAsk:
                return True
            time.sleep(0.02)

    def image(self):
        self.call(self.loop.Image)

    def failure(self, error):
        # A grab that failed at once is not made again at once: the rule counts one a request time-out.
        self.call(lambda: self.loop.Failed(error.hresult & 0xFFFF))
        time.sleep(0.02)

    def finish(self, interrupted):
        """The grabs end: what the last grabs' time without images was, then the stream is let go when
        the word in force is the script's."""
        if not interrupted:
            self.call(self.loop.Poll)
        self.call(self.loop.End)

    @property
    def over(self):
        return bool(self.loop.IsOver)

    @property
    def failed(self):
        return bool(self.loop.RunFailed)

    def counts(self):
        """"; 2 failed grabs; 1 image lost; 6.1 s without images: the device stopped answering", or nothing."""
        more = ""
        failed, lost = self.loop.FailedCount, self.loop.LostCount
        if failed:
            more += "; %d failed grab%s" % (failed, "" if failed == 1 else "s")
        if lost:
            more += "; %d image%s lost" % (lost, "" if lost == 1 else "s")
        return more + self.loop.Summary


def write_frame(name, width, height, data):
    """The frame as a PGM file, whole or not at all: written into a temporary file beside it, renamed over
    the name once complete (never through a link by either name)."""
    part = os.path.join(os.path.dirname(name), ".%s.part" % os.path.basename(name))
    try:
        out = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o666)
        with os.fdopen(out, "wb") as stream:
            stream.write(b"P5\n%d %d\n255\n" % (width, height))
            stream.write(data[: width * height])
        os.replace(part, name)
    except BaseException:
        try:
            os.unlink(part)
        except OSError:
            pass
        raise


def camera_answers(camera, name):
    """None when the camera answers over the device's serial link (or talks over none), else why not: a
    camera made for a device with nothing behind its serial port is made all the same, and would take
    every setting without a word."""
    try:
        camera.get("Parameter", "Camera Firmware Version")
    except qvauto.AutomationError as error:
        if error.hresult & 0xFFFF == 25:  # not found: a camera that keeps no version over a serial link
            return None
        return ("the camera %s did not answer over the device's serial link (its firmware version could "
                "not be read); check that the camera is connected to the device and powered" % name)
    return None


def main(argv=None):
    global qvauto
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="A grab that fails is said as the kit's programs say it "
                                            "(a line at each failed grab once the request time-out "
                                            "has passed, with its cause), and the grabs go on while "
                                            "the device answers. Exit status: 0 when "
                                            "every frame was good, 1 when one was not or the grabs ended "
                                            "early (a device that stopped answering, grabs that keep "
                                            "failing), 2 on a failure to begin (a folder it cannot write, "
                                            "a camera that does not answer, a device it cannot reach), "
                                            "130 after Ctrl-C; a second Ctrl-C ends it at once.")
    parser.add_argument("--address", required=True, help="the device's IPv4 address")
    parser.add_argument("--frames", type=frame_count, default=1, help="frames to grab (1 to %d)" % MAX_FRAMES)
    parser.add_argument("--out", required=True, help="folder for the frames")
    parser.add_argument("--channel", type=int, choices=range(4), default=0, metavar="C",
                        help="the device's data channel, 0 to 3 (0 by default)")
    parser.add_argument("--camera", help="grab through a camera of this class; one that talks over the "
                                         "device's serial link must answer there")
    parser.add_argument("--version", action=KitVersion)
    args = parser.parse_args(argv)
    qvauto = kit()
    signal.signal(signal.SIGINT, interrupt_once)
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        print("grab.py: cannot make the folder %s: %s" % (args.out, error.strerror or error), file=sys.stderr)
        return 2

    good = grabbed = 0
    rule = None
    try:
        entry = qvauto.CreateObject("QvComComp.QvDeviceConfig")
        entry.AccessMode = MODE_UDP
        entry.Address = "[%s]" % args.address
        # The kit's time-outs (milliseconds): a new entry gives a packet and a request one millisecond, too
        # short for any image on a busy machine; a pause of the device shorter than a request's costs no
        # frame.
        entry.FirstPacketTimeOut = 0
        entry.PacketTimeOut = PACKET_TIMEOUT_MS
        entry.RequestTimeOut = REQUEST_TIMEOUT_MS
        config = qvauto.CreateObject("QvComComp.QvConfig")
        config.AddDevice(entry)

        grabber = qvauto.CreateObject("QvCamComp.QvGrabber")
        grabber.Connect(config, 0)
        source = grabber
        if args.camera:
            registry = qvauto.CreateObject("QvCamComp.QvCameraRegistry")
            registry.FindCameraByName(args.camera)
            source = registry.CreateCamera(grabber)
            why = camera_answers(source, registry.Name)
            if why:
                print("grab.py: %s" % why, file=sys.stderr)
                return summary(good, grabbed, rule, args.frames, 2)
            print("camera %s" % registry.Name)
        channel = qvauto.CreateObject("QvComComp.QvChannel")
        channel.Initialize(args.channel, "")
        # The size as it is now: a camera has set its own on the grabber when it was made.
        width, height = source.SizeX, source.SizeY
        buffer = qvauto.CreateObject("QvCamComp.QvImageBuffer")
        buffer.Initialize(width, height, GRAYSCALE_8)

        rule = StreamRule(grabber, channel, "the device at %s" % args.address)
        number = 0
        interrupted = True
        try:
            rule.starting()
            while number < args.frames and rule.turn():
                rule.loop.Grabbing(1)
                failure = grab(grabber, source, channel, buffer)
                # A grab the loop ended, as its image would not come (another program took the stream,
                # or it was let go), is made again when the rule allows.
                if rule.loop.Grabbing(0) and failure is not None and failure.hresult & 0xFFFF == ABORTED:
                    continue
                if failure is not None and failure.hresult & 0xFFFF == ABORTED:
                    # Ended by the link (a device that restarts: its port unreachable): no frame spent,
                    # made again once the rule allows; a failed grab only after a request time-out.
                    rule.failure(failure)
                    continue
                if failure is not None:
                    # No line of its own: the rule says what the programs' table says (nothing before
                    # the request time-out, a line a failed grab after it), the summary counts it.
                    number += 1
                    rule.failure(failure)
                    continue
                rule.image()
                frame = buffer.LockForRead(buffer.FLAG_ERROR_IF_EMPTY)
                try:
                    status = buffer.ReadImageStatus
                    data = bytes(frame)
                finally:
                    buffer.SignalReadEnd()
                grabbed += 1
                name = os.path.join(args.out, "frame_%04d.pgm" % number)
                write_frame(name, width, height, data)
                ok = status == 0 and len(data) >= width * height
                good += ok
                print("frame %d: %d bytes, status %d, %s" % (number, len(data), status, name))
                sys.stdout.flush()
                number += 1
            interrupted = False
        finally:
            rule.finish(interrupted)
        source = None  # a camera goes before its grabber
        grabber.Disconnect()
    except qvauto.AutomationError as error:
        print("grab.py: %s" % error, file=sys.stderr)
        return summary(good, grabbed, rule, args.frames, 2)
    except OSError as error:
        print("grab.py: cannot write %s: %s" % (error.filename or args.out, error.strerror or error),
              file=sys.stderr)
        return summary(good, grabbed, rule, args.frames, 2)
    except KeyboardInterrupt:  # said by interrupt_once
        return summary(good, grabbed, rule, args.frames, 130)
    ended_well = good == args.frames and not rule.failed
    return summary(good, grabbed, rule, args.frames, 0 if ended_well else 1)


def summary(good, grabbed, rule, frames, status):
    """The closing line, whatever ended the grabs; gives the status back. A frame grabbed but not good
    came with an image status other than 0, or shorter than the buffer's image. The rule's failed grabs
    and a time without images that reached the request time-out follow."""
    more = ", %d not whole (image status or size)" % (grabbed - good) if grabbed > good else ""
    if rule:
        more += rule.counts()
    print("%d of %d frames grabbed, %d good%s" % (grabbed, frames, good, more))
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    try:
        # The first line starts the interpreter with Ctrl-C held back (env --block-signal): one that comes
        # while it starts (importing its site module, where it would end with a traceback and status 1)
        # is taken here, as any before the grabs: one line and 130.
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])
        sys.exit(main())
    except KeyboardInterrupt:  # before the grabs began
        if signal.getsignal(signal.SIGINT) is not signal.SIG_DFL:
            print("grab.py: interrupted", file=sys.stderr)
        sys.exit(130)
