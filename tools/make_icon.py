#!/usr/bin/env python3
# Writes src/resources/cordreg.ico: the library's one icon, 16x16 at 4 bits per pixel.
import struct
import sys
from pathlib import Path

# The 16-colour VGA palette (RGB), the usual palette of 4 bpp icons.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# A steaming cup, top row first. '.' is transparent; hex digits index PALETTE.
PIXELS = [
    "................",
    ".....9..9..9....",
    "....9..9..9.....",
    ".....9..9..9....",
    "....9..9..9.....",
    "................",
    "..CCCCCCCCCC....",
    "..CFFFFFFFFC444.",
    "..CFFFFFFFFC..4.",
    "..CFFFFFFFFC..4.",
    "..CFFFFFFFFC444.",
    "..CFFFFFFFFC....",
    "...CFFFFFFC.....",
    "....CCCCCC......",
    ".888888888888...",
    "................",
]


def build() -> bytes:
    width = height = 16
    assert len(PIXELS) == height and all(len(row) == width for row in PIXELS)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(PIXELS):  # DIBs are stored bottom-up
        nibbles = [0 if c == "." else int(c, 16) for c in row]
        xor += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, width, 2))
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c == "." else 0)
        mask += struct.pack(">H", bits) + b"\0\0"  # rows padded to 32 bits
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main() -> int:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "src" / "resources" / "cordreg.ico")
    out.write_bytes(build())
    return 0


if __name__ == "__main__":
    sys.exit(main())
