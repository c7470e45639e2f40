#!/usr/bin/env python3
"""Writes the seed corpus of the receive engine's fuzz target (see data_receiver_fuzz.cpp for the input
layout): whole images in order, with gaps, resends, time-outs, the next image early, duplicates and late
originals of images already taken, images larger than the buffer, and malformed datagrams. Run it from
this folder after changing the input layout; it replaces the whole corpus."""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
ALL = 0x3E
CHECK = struct.pack("<4I", *[0xFFFF0000] * 4)
LAST = 0x02
RESEND = 0x04


def header(kind, flags, packet_id, data_size, image_id):
    return struct.pack("<BBHHI", kind, flags, packet_id, data_size, image_id)


def trailer(status=0, image_id=0, timestamp=0, check=CHECK):
    return struct.pack("<IBBHII", status, 0, 0, image_id & 0xFFFF, 0, timestamp) + check


class Image:
    """One image as the device sends it: each packet a device-datagram command of the fuzz target, whose
    payload the target fills with the image's bytes. A trailer image puts the trailer in its last packet
    when it fits, else in a packet of its own."""

    def __init__(self, image_id, size, packet_size, kind=0):
        self.image_id = image_id
        self.kind = kind
        self.lengths = [min(packet_size, size - offset) for offset in range(0, size, packet_size)]
        if kind == 1:
            if self.lengths[-1] + 32 <= packet_size:
                self.lengths[-1] += 32
            else:
                self.lengths.append(32)

    def __len__(self):
        return len(self.lengths)

    def packet(self, packet_id, flags=0):
        last = packet_id + 1 == len(self.lengths)
        command = 0x20 | 0x02 | (0x01 if self.kind == 1 and last else 0)
        flags |= LAST if last else 0
        return (bytes([command]) + header(self.kind, flags, packet_id, 0, self.image_id) +
                struct.pack("<H", self.lengths[packet_id]))

    def resent(self, packet_id):
        return self.packet(packet_id, RESEND)

    def all(self):
        return [self.packet(i) for i in range(len(self))]


def raw(datagram):
    """A datagram as it is: from then on the target's content check is off."""
    return bytes([0]) + struct.pack("<H", len(datagram)) + datagram


def clock(steps):
    return bytes([0x80 | steps])


PUSH = bytes([0xA0])
ABORT = bytes([0xC0])


def seed(name, options, buffer_size, commands, list_size=0, mode=0, packet_size=400):
    body = bytes([options, list_size]) + struct.pack("<H", buffer_size - 1) + bytes([mode])
    body += struct.pack("<H", packet_size)
    for command in commands:
        body += command
    with open(os.path.join(CORPUS, name), "wb") as out:
        out.write(body)


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name in os.listdir(CORPUS):
        os.remove(os.path.join(CORPUS, name))
    plain = Image(7, 1000, 400)
    framed = Image(7, 1000, 400, kind=1)
    following = Image(8, 1000, 400)
    third = Image(9, 1000, 400)

    seed("in_order", ALL, 1000, plain.all())
    seed("trailer", ALL, 1000, framed.all())
    seed("trailer_error", ALL, 1000, [framed.packet(0), framed.packet(1),
                                      raw(header(1, LAST, 2, 232, 7) + bytes(200) + trailer(0x11, 7))])
    seed("reordered", ALL, 1000, [plain.packet(0), plain.packet(2), plain.packet(1)])
    seed("tail_lost", ALL, 1000, [plain.packet(0), plain.packet(1), clock(5), plain.resent(2)])
    seed("resend_lost_again", ALL, 1000,
         [plain.packet(0), plain.packet(2), clock(5), clock(5), plain.resent(1)])
    seed("next_image_early", ALL, 1000,
         [plain.packet(0), plain.packet(1), following.packet(0), plain.resent(2), following.packet(1),
          following.packet(2)], mode=4)
    seed("next_image_no_resend", 0x02, 1000, [plain.packet(0), plain.packet(1)] + following.all(), mode=4)
    seed("gap_not_resent", 0x00, 1000, [plain.packet(0), plain.packet(2)])
    seed("duplicate_and_older", ALL, 1000,
         [plain.packet(0), plain.packet(1), plain.packet(1), Image(6, 1000, 400).packet(1), plain.packet(2)])
    seed("first_packet_timeout", ALL, 1000, [clock(10), clock(31), PUSH, plain.packet(0)])
    seed("request_timeout", 0x2E, 1000, [plain.packet(0)] + [clock(31)] * 4)
    seed("aborted", ALL, 1000, [plain.packet(0), ABORT, PUSH, plain.packet(0), plain.packet(1)], mode=8)
    seed("queue_full", ALL, 1000, [PUSH] * 3 + plain.all() + [bytes([0xE1, 0xF2])], mode=12)
    seed("list_overflow", ALL, 4000, [Image(7, 4000, 400).packet(i) for i in (0, 3, 5, 2)], list_size=4)
    seed("swap_program", ALL, 1000, plain.all(), mode=1)
    seed("swap_program_odd_packets", ALL, 1001, Image(7, 1001, 333).all(), mode=1, packet_size=333)
    seed("record_in_front", ALL, 1000, framed.all(), mode=2)
    seed("refused_buffers", ALL, 2000,
         [bytes([0xF0])] + [Image(7, 2000, 400).packet(i) for i in (0, 4)] + [clock(3)] * 3)
    seed("malformed", ALL, 1000, [
        raw(b""),
        raw(header(0, 0, 0, 400, 7)[:9]),
        raw(header(0, 0, 0, 400, 7)),  # no payload: starts nothing
        plain.packet(0),
        raw(header(0, 0, 1, 0, 7) + bytes(300)),  # shorter than the packet size
        raw(header(0, LAST, 2, 300, 7) + bytes(200)),  # announces more than it carries
        raw(bytes([7]) + header(0, 0, 1, 0, 7)[1:] + bytes(400)),  # unknown type
        clock(5),
        plain.resent(1),
        plain.resent(2),
    ])
    seed("short_trailer", ALL, 1000, [framed.packet(0), framed.packet(1), raw(header(1, LAST, 2, 20, 7) + bytes(20))])
    seed("trailer_beyond_datagram", ALL, 1000,
         [framed.packet(0), framed.packet(1), raw(header(1, LAST, 2, 232, 7) + bytes(20)), clock(5),
          framed.resent(2)])

    # Packets of an image already taken: they start no reception, and no frame mixes two images.
    seed("duplicate_last_after_completion", ALL, 1000,
         plain.all() + [plain.packet(2), plain.resent(0), plain.resent(1)] + following.all(), mode=4)
    seed("late_original_after_resend", ALL, 1000,
         [plain.packet(0), plain.packet(2), plain.resent(1), plain.packet(1), plain.resent(0), clock(5),
          plain.resent(2)] + following.all(), mode=4)
    seed("stale_head", ALL, 1000,
         [plain.packet(0), plain.packet(2), plain.resent(1), plain.packet(1)] + following.all() + third.all(),
         mode=12)
    seed("last_packet_first", ALL, 1000,
         [plain.packet(2), plain.packet(0), plain.packet(1), following.packet(2), following.packet(0),
          following.packet(1)], mode=4)
    seed("longer_packet", ALL, 1000,
         [plain.packet(0), raw(header(0, 0, 1, 0, 7) + bytes(500)), plain.packet(2)])
    seed("numbered_afresh", ALL, 1000,
         Image(5000, 1000, 400).all() + plain.all() + Image(6, 1000, 400).all() + [clock(31), PUSH] +
         following.all(), mode=12)
    # Images larger than the buffer.
    seed("plain_beyond_buffer", ALL, 1000, Image(7, 1600, 400).all() + following.all(), mode=4)
    seed("trailer_beyond_buffer", ALL, 1000, Image(7, 1010, 400, kind=1).all() + Image(8, 1000, 400, kind=1).all(),
         mode=4)
    seed("packet_past_buffer_only", ALL, 1000,
         [Image(7, 2000, 400, kind=1).packet(i) for i in (0, 1, 3, 4)] + following.all(), mode=4)
    # One foreign datagram amid the stream: it ends, corrupts and skips nothing.
    seed("stray_past_buffer", ALL, 1000,
         [plain.packet(0), raw(header(0, 0, 5, 0, 7) + bytes(400)), plain.packet(1), plain.packet(2)] +
         following.all(), mode=4)
    seed("forged_resends_past_buffer", ALL, 1000,
         [framed.packet(0), raw(header(1, RESEND, 9, 400, 7) + bytes(400)),
          raw(header(1, RESEND | LAST, 11, 100, 7) + bytes(100)), framed.packet(1), framed.packet(2)])
    seed("later_image_then_past_buffer", ALL, 1000,
         [plain.packet(0), raw(header(0, 0, 1, 0, 8) + bytes(1200)), raw(header(0, 0, 5, 0, 7) + bytes(400)),
          plain.packet(1), plain.packet(2)] + following.all(), mode=4)
    seed("large_start_of_later_image", ALL, 1000,
         [plain.packet(0), raw(header(0, 0, 0, 0, 9) + bytes(30000)), plain.packet(1), plain.packet(2)] +
         following.all(), mode=4)
    seed("broken_trailer_then_whole", ALL, 1000,
         [framed.packet(0), framed.packet(1),
          raw(header(1, LAST, 2, 232, 7) + bytes(200) + trailer(0, 7, 0, bytes(16))), framed.resent(2)])
    # One foreign datagram before the stream's first image is taken.
    seed("stray_before_stream", ALL, 1000,
         [raw(header(0, 0, 2, 0, 0) + bytes(448))] + plain.all() + following.all(), mode=4)
    seed("whole_image_after_first_packet", ALL, 1000,
         [plain.packet(0), raw(header(0, LAST, 0, 177, 9) + bytes(300)), plain.packet(1), plain.packet(2)] +
         following.all(), mode=4)


if __name__ == "__main__":
    main()
