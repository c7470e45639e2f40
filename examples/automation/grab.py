#!/usr/bin/env -S --block-signal=INT python3
"""A scripted grab through the automation components.

    grab.py --address A.B.C.D --frames N --out DIR [--channel C] [--camera NAME]

Builds a device configuration, connects a grabber object to the device, grabs N frames into an image
buffer object and writes each one, read in place as a byte array, as DIR/frame_NNNN.pgm (8-bit gray),
with one line per frame and a summary. Each file is written whole or not at all (through a temporary
file renamed over its name). With --camera the camera registry creates a camera of that class on the
grabber, the buffer takes the camera's size, and the frames are grabbed through the camera; a camera
that talks over the device's serial link must answer there first. A time without images follows the
kit's rule (docs/programs.md), as qv-grab --single does, looking at the channel's grab-control word
through the grabber (StreamHolder): a pause of the device shorter than the request time-out (5 s) costs
no frame; a grab that fails while the stream is this script's is said and the grabs go on, until ten in
a row failed; while another program has the stream the script waits and says so, and grabs again once
it was let go; a device that stopped answering is named and ends the grabs. As it ends, the script lets
the stream go when the word in force is its own. Exits 0 when every frame was good and no time without
images reached the request time-out, 1 otherwise or when the grabs ended early, 2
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
# Failed grabs in a row after which the grabs end, the device still answering (as the kit's programs
# count them).
IN_A_ROW = 10
# The kit's result code (the low word of an automation failure) of a device no longer connected, and those
# of a failure that cost one image and says nothing of the device (packets lost or mangled, an image too
# large, a device reset).
NOT_CONNECTED = 23
ONE_IMAGE = (39, 38, 37, 20, 4, 13)
# The rule's looks at the channel's grab-control word (seconds): the first after this long without an
# image, then this often while none comes, and this often while images flow; a line this often while
# another program has the stream.
LOOK_AFTER = 2.0
LOOK_EVERY = 1.0
FLOWING_LOOK_EVERY = 0.25
WAITING_EVERY = 10.0
# Who has the stream (the grabber's StreamHolder).
THIS, ANOTHER, NOBODY, SILENT = 0, 1, 2, 3
# The kit's packet and request time-outs, in milliseconds (a first packet has none of its own).
PACKET_TIMEOUT_MS = 500
REQUEST_TIMEOUT_MS = 5000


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
    """The kit's rule of a time without images (docs/programs.md, QvStreamRule.h) for a script of single
    grabs, in the programs' words: its looks are the grabber's StreamHolder, one register read each."""

    WORDS = {"stopped": "the device stopped answering", "another": "another program had the stream",
             "not arriving": "the device answered, but its images did not arrive", None: "no image came"}

    def __init__(self, grabber, channel, device, timeout):
        self.grabber, self.channel, self.device, self.timeout = grabber, channel, device, timeout
        self.since = time.monotonic()  # the last image, or the start
        self.looked = float("-inf")
        self.holder = None  # what the last look found
        self.cause = None
        self.said = False
        self.waiting_line = 0.0
        self.in_a_row = self.failed = 0
        self.last_failure = ""
        self.reasked = False  # the last grab asked again for a stream found let go
        self.over = False
        self.longest, self.longest_cause = 0.0, None

    @staticmethod
    def say(text):
        print("grab.py: %s" % text, file=sys.stderr)
        sys.stderr.flush()

    def look(self):
        self.looked = time.monotonic()
        try:
            self.holder = self.grabber.StreamHolder(self.channel)
        except qvauto.AutomationError:
            self.holder = SILENT
        return self.holder

    def close(self, without, cause):
        if without >= self.longest:
            self.longest, self.longest_cause = without, cause

    def end(self, text, cause):
        self.say(text)
        self.over = True
        self.close(time.monotonic() - self.since, cause)

    def count(self, failures):
        self.failed += failures
        self.in_a_row += failures
        if self.in_a_row >= IN_A_ROW:
            self.end("%d grabs in a row failed, the last: %s" % (self.in_a_row, self.last_failure),
                     self.cause or "not arriving")

    def another(self, now):
        """Another program's word is in force: said once the time without images is LOOK_AFTER long,
        then every WAITING_EVERY; its time is no failure of this script's."""
        self.in_a_row = 0
        if now - self.since < LOOK_AFTER:
            return
        if self.cause != "another":
            self.say("no image for %.1f s: another program has the stream of %s; waiting until it lets the "
                     "stream go" % (now - self.since, self.device))
            self.said, self.cause, self.waiting_line = True, "another", now + WAITING_EVERY
        elif now >= self.waiting_line:
            self.say("still no image after %.1f s: another program has the stream of %s"
                     % (now - self.since, self.device))
            self.waiting_line = now + WAITING_EVERY

    def turn(self):
        """Before a grab: a look a few times a second while images flow (each grab asks for an image and
        would take the stream back), every second without them; waits while another program took the
        stream since. False when the grabs are over (the device stopped answering)."""
        if self.looked == float("-inf"):
            # The script's start takes the stream, as any program's start does: the first grab is made
            # whoever has it, and the program it took the stream from waits for the script's end.
            self.look()
            return self.holder != SILENT or time.monotonic() - self.since < self.timeout
        while True:
            now = time.monotonic()
            if now - self.looked >= (FLOWING_LOOK_EVERY if now - self.since < LOOK_AFTER else LOOK_EVERY):
                self.look()
                now = time.monotonic()
            if self.holder == SILENT and now - self.since >= self.timeout:
                self.end("%s stopped answering; no image for %.1f s" % (self.device, now - self.since), "stopped")
                return False
            if self.holder != ANOTHER:
                return True
            self.another(now)
            time.sleep(0.05)

    def image(self):
        now = time.monotonic()
        if self.said:
            self.say("images again, after %.1f s without" % (now - self.since))
        self.close(now - self.since, self.cause)
        self.since, self.cause, self.said, self.in_a_row, self.reasked = now, None, False, 0, False

    def failure(self, error):
        """A grab failed with error: True when it counts as a failed grab (its frame is not grabbed
        again), False when the stream was not this script's (grabbed again)."""
        self.last_failure = str(error)
        code = error.hresult & 0xFFFF
        if code in ONE_IMAGE:
            self.count(1)
            return True
        now = time.monotonic()
        if code == NOT_CONNECTED:
            self.failed += 1
            self.end("%s stopped answering; the last failure: %s" % (self.device, error), "stopped")
            return True
        holder = self.look()
        if holder == SILENT:
            self.failed += 1
            self.end("%s stopped answering; no image for %.1f s" % (self.device, now - self.since), "stopped")
            return True
        if holder == ANOTHER:
            self.another(now)
            return False
        if holder == NOBODY and not self.reasked:
            # Let go (or never asked for): the next grab asks again; a re-ask that brings no image
            # failed too, so that every wait ends.
            self.reasked = True
            return False
        if self.cause != "not arriving":
            self.say("%s answers, but its images do not arrive (no image for %.1f s)" % (self.device, now - self.since))
            self.said, self.cause = True, "not arriving"
        self.count(1)
        return True

    def finish(self):
        """The grabs end: a time without images still open is closed, and the stream is let go when the
        word in force is this script's. Only while the device answers (images came a moment ago, or a
        look found the script's word): a silent device would hold the end for the link's tries."""
        now = time.monotonic()
        if self.said:
            self.close(now - self.since, self.cause)
        if now - self.since < LOOK_AFTER or self.holder == THIS:
            try:
                self.grabber.LetStreamGo(self.channel)
            except qvauto.AutomationError:
                pass

    def reached_timeout(self):
        return self.longest >= self.timeout

    def summary(self):
        """"; 6.1 s without images: the device stopped answering", or nothing."""
        if not self.reached_timeout():
            return ""
        return "; %.1f s without images: %s" % (self.longest, self.WORDS[self.longest_cause])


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
                                     epilog="A grab that fails is said on its frame's line, and the "
                                            "grabs go on while the device answers. Exit status: 0 when "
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

        rule = StreamRule(grabber, channel, "the device at %s" % args.address, REQUEST_TIMEOUT_MS / 1000.0)
        number = 0
        try:
            while number < args.frames and rule.turn():
                failure = grab(grabber, source, channel, buffer)
                if failure is not None:
                    counted = rule.failure(failure)
                    if counted:
                        print("frame %d: failed: %s" % (number, failure))
                        sys.stdout.flush()
                        number += 1
                    if rule.over:
                        break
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
        finally:
            rule.finish()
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
    ended_well = good == args.frames and not rule.over and not rule.reached_timeout()
    return summary(good, grabbed, rule, args.frames, 0 if ended_well else 1)


def summary(good, grabbed, rule, frames, status):
    """The closing line, whatever ended the grabs; gives the status back. A frame grabbed but not good
    came with an image status other than 0, or shorter than the buffer's image. The rule's failed grabs
    and a time without images that reached the request time-out follow."""
    more = ", %d not whole (image status or size)" % (grabbed - good) if grabbed > good else ""
    failed = rule.failed if rule else 0
    if failed:
        more += "; %d failed grab%s" % (failed, "" if failed == 1 else "s")
    if rule:
        more += rule.summary()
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
