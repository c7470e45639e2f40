#!/usr/bin/env python3
"""Writes the seed corpus of the receive engine's fuzz target (see data_receiver_fuzz.cpp for the input
layout): whole images in order, with gaps, resends, time-outs, the next image early, and malformed
datagrams. Run it from this folder after changing the input layout."""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
ALL = 0x3E
CHECK = struct.pack("<4I", *[0xFFFF0000] * 4)


def header(kind, flags, packet_id, data_size, image_id):
    return struct.pack("<BBHHI", kind, flags, packet_id, data_size, image_id)


def trailer(status=0, image_id=0, timestamp=0, check=CHECK):
    return struct.pack("<IBBHII", status, 0, 0, image_id & 0xFFFF, 0, timestamp) + check


def image_packets(image_id, size, packet_size, kind=0, status=0):
    """The datagrams of one image; a trailer image puts the trailer in its last packet when it fits."""
    data = bytes((i * 7 + image_id * 13) & 0xFF for i in range(size))
    chunks = [data[i:i + packet_size] for i in range(0, size, packet_size)]
    if kind == 1:
        end = trailer(status, image_id)
        if len(chunks[-1]) + 32 <= packet_size:
            chunks[-1] += end
        else:
            chunks.append(end)
    packets = []
    for i, chunk in enumerate(chunks):
        last = i + 1 == len(chunks)
        packets.append(header(kind, 2 if last else 0, i, len(chunk), image_id) + chunk)
    return packets


def datagram(payload):
    return bytes([0]) + struct.pack("<H", len(payload)) + payload


def clock(steps):
    return bytes([0x80 | steps])


def seed(name, options, image_size, commands, list_size=0, mode=0):
    body = bytes([options, list_size]) + struct.pack("<H", image_size - 1) + bytes([mode])
    for command in commands:
        body += command
    with open(os.path.join(CORPUS, name), "wb") as out:
        out.write(body)


def main():
    os.makedirs(CORPUS, exist_ok=True)
    plain = image_packets(7, 1000, 400)
    framed = image_packets(7, 1000, 400, kind=1)
    following = image_packets(8, 1000, 400)
    d = datagram

    seed("in_order", ALL, 1000, [d(p) for p in plain])
    seed("trailer", ALL, 1000, [d(p) for p in framed])
    seed("trailer_error", ALL, 1000, [d(p) for p in image_packets(7, 1000, 400, kind=1, status=0x11)])
    seed("reordered", ALL, 1000, [d(plain[0]), d(plain[2]), d(plain[1])])
    seed("tail_lost", ALL, 1000, [d(plain[0]), d(plain[1]), clock(5), d(plain[2])])
    seed("resend_lost_again", ALL, 1000, [d(plain[0]), d(plain[2]), clock(5), clock(5), d(plain[1])])
    seed("next_image_early", ALL, 1000,
         [d(plain[0]), d(plain[1]), d(following[0]), d(plain[2]), d(following[1]), d(following[2])], mode=4)
    seed("next_image_no_resend", 0x02, 1000, [d(plain[0]), d(plain[1])] + [d(p) for p in following], mode=4)
    seed("gap_not_resent", 0x00, 1000, [d(plain[0]), d(plain[2])])
    seed("duplicate_and_older", ALL, 1000,
         [d(plain[0]), d(plain[1]), d(plain[1]), d(image_packets(6, 1000, 400)[1]), d(plain[2])])
    seed("first_packet_timeout", ALL, 1000, [clock(10), clock(31), bytes([0xA0]), d(plain[0])])
    seed("request_timeout", 0x2E, 1000, [d(plain[0])] + [clock(31)] * 4)
    seed("aborted", ALL, 1000, [d(plain[0]), bytes([0xC0]), bytes([0xA0]), d(plain[0]), d(plain[1])], mode=8)
    seed("queue_full", ALL, 1000, [bytes([0xA0])] * 3 + [d(p) for p in plain] + [bytes([0xE1, 0xF2])], mode=12)
    seed("list_overflow", ALL, 4000,
         [d(p) for p in (image_packets(7, 4000, 400)[i] for i in (0, 3, 5, 2))], list_size=4)
    seed("swap_program", ALL, 1000, [d(p) for p in plain], mode=1)
    seed("record_in_front", ALL, 1000, [d(p) for p in framed], mode=2)
    seed("refused_buffers", ALL, 2000,
         [bytes([0xF0])] + [d(p) for p in (image_packets(7, 2000, 400)[i] for i in (0, 4))] + [clock(3)] * 3)
    seed("malformed", ALL, 1000, [
        d(b""),
        d(plain[0][:9]),
        d(header(0, 0, 0, 400, 7)),  # no payload: starts nothing
        d(plain[0]),
        d(plain[1][:310]),  # shorter than the packet size
        d(header(0, 2, 2, 300, 7) + plain[2][10:]),  # announces more than it carries
        d(bytes([7]) + plain[1][1:]),  # unknown type
        clock(5),
        d(plain[1]),
        d(plain[2]),
    ])
    seed("short_trailer", ALL, 1000, [d(framed[0]), d(framed[1]), d(header(1, 2, 2, 20, 7) + bytes(20))])
    seed("trailer_beyond_datagram", ALL, 1000,
         [d(framed[0]), d(framed[1]), d(header(1, 2, 2, 232, 7) + bytes(20)), clock(5), d(framed[2])])


if __name__ == "__main__":
    main()
