"""A VNC viewer's view of a desktop, for the xvnc and x11vnc drivers: RFB 3.8
with no authentication, on 127.0.0.1.

    python3 vnc-client.py PORT capture X Y W H FILE
        the framebuffer's rectangle as a viewer receives it (Raw encoding),
        to FILE as binary PPM
    python3 vnc-client.py PORT key KEYSYM
        presses and releases the key named by the X keysym, as a viewer's
        KeyEvents; returns once the server has taken them

The client asks for the cursor as a shape of its own (the Cursor
pseudo-encoding), as viewers do, and its pointer rests in the top left
corner: the server then draws no pointer into the frames.
"""

import ctypes
import socket
import struct
import sys

RAW = 0
CURSOR = -239


class Viewer:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        version = self.read(12)
        if not version.startswith(b"RFB 003."):
            raise SystemExit(f"not an RFB server: {version!r}")
        self.sock.sendall(b"RFB 003.008\n")
        count = self.read(1)[0]
        if count == 0:
            raise SystemExit(f"the server refused: {self.reason()}")
        if 1 not in self.read(count):
            raise SystemExit("the server asks for authentication")
        self.sock.sendall(b"\x01")
        if struct.unpack(">I", self.read(4))[0] != 0:
            raise SystemExit(f"the server refused: {self.reason()}")
        self.sock.sendall(b"\x01")  # shared: other viewers stay
        self.width, self.height = struct.unpack(">HH", self.read(4))
        self.read(16)
        self.read(struct.unpack(">I", self.read(4))[0])
        # 32 bits a pixel, little-endian, blue in the lowest byte.
        self.sock.sendall(struct.pack(">B3xBBBBHHHBBB3x", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
        self.sock.sendall(struct.pack(">BxHii", 2, 2, RAW, CURSOR))

    def read(self, size):
        data = bytearray()
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise SystemExit("the server closed the connection")
            data += chunk
        return bytes(data)

    def reason(self):
        return self.read(struct.unpack(">I", self.read(4))[0]).decode(errors="replace")

    def request(self, x, y, width, height):
        self.sock.sendall(struct.pack(">BBHHHH", 3, 0, x, y, width, height))

    # Calls on_rect(x, y, width, height, pixels) for each Raw rectangle of the
    # next framebuffer update; skips the other messages before it.
    def update(self, on_rect):
        while True:
            kind = self.read(1)[0]
            if kind == 0:
                break
            if kind == 1:
                self.read(3)
                self.read(6 * struct.unpack(">H", self.read(2))[0])
            elif kind == 3:
                self.read(3)
                self.read(struct.unpack(">I", self.read(4))[0])
            elif kind != 2:
                raise SystemExit(f"unknown server message {kind}")
        self.read(1)
        for _ in range(struct.unpack(">H", self.read(2))[0]):
            x, y, width, height, encoding = struct.unpack(">HHHHi", self.read(12))
            if encoding == RAW:
                on_rect(x, y, width, height, self.read(4 * width * height))
            elif encoding == CURSOR:
                self.read(4 * width * height + (width + 7) // 8 * height)
            else:
                raise SystemExit(f"unasked-for encoding {encoding}")

    def capture(self, x, y, width, height):
        if x + width > self.width or y + height > self.height:
            raise SystemExit(f"{width}x{height}+{x}+{y} is outside the {self.width}x{self.height} framebuffer")
        picture = bytearray(3 * width * height)
        missing = set(range(height))
        covered = [bytearray(width) for _ in range(height)]

        def on_rect(rx, ry, rw, rh, pixels):
            left, right = max(rx, x), min(rx + rw, x + width)
            for row in range(max(ry, y), min(ry + rh, y + height)):
                if left >= right:
                    break
                line = pixels[4 * ((row - ry) * rw + left - rx):4 * ((row - ry) * rw + right - rx)]
                out = 3 * ((row - y) * width + left - x)
                picture[out:out + 3 * (right - left):3] = line[2::4]
                picture[out + 1:out + 3 * (right - left):3] = line[1::4]
                picture[out + 2:out + 3 * (right - left):3] = line[0::4]
                covered[row - y][left - x:right - x] = b"\x01" * (right - left)
                if all(covered[row - y]):
                    missing.discard(row - y)

        # Xvnc draws the pointer into the frames of a viewer whose own pointer
        # is elsewhere, even one that takes the cursor's shape: this viewer's
        # rests in the top left corner, away from the window.
        self.sock.sendall(struct.pack(">BBHH", 5, 0, 0, 0))
        # An update may bring the cursor's shape alone, or part of the area:
        # ask again until every row has come.
        while missing:
            self.request(x, y, width, height)
            self.update(on_rect)
        return bytes(picture)

    def key(self, keysym):
        for down in (1, 0):
            self.sock.sendall(struct.pack(">BBxxI", 4, down, keysym))
        # The server handles a client's messages in order: once it answers
        # this request, it has passed the key on.
        self.request(0, 0, 1, 1)
        self.update(lambda *rect: None)


def keysym_value(name):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XStringToKeysym.restype = ctypes.c_ulong
    xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    value = xlib.XStringToKeysym(name.encode())
    if value == 0:
        raise SystemExit(f"no keysym {name}")
    return value


def main(argv):
    if len(argv) == 8 and argv[2] == "capture":
        x, y, width, height = (int(value) for value in argv[3:7])
        picture = Viewer(int(argv[1])).capture(x, y, width, height)
        with open(argv[7], "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + picture)
    elif len(argv) == 4 and argv[2] == "key":
        Viewer(int(argv[1])).key(keysym_value(argv[3]))
    else:
        raise SystemExit("usage: vnc-client.py PORT capture X Y W H FILE | key KEYSYM")


if __name__ == "__main__":
    main(sys.argv)
