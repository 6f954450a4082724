#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Boots the emulated PC and works the window as a person would.

QEMU's monitor protocol (QMP) moves a USB tablet and presses keys on the
i8042 keyboard; the window's texts are read back from screendumps with
tesseract, one field at a time, cropped inside the field, enlarged and
thresholded. Five boots: the installed program started by a member of
the group; the window program started without any right; on a kernel
locked down as Secure Boot does, the installed program started by a user
outside the group, reading the 8255 through Comedi; the installed program
started by a user in the group input only; and the installed program set
to read "Clavier" with the processor's instructions. The emulated PC has
two processors, so that a reader of the keyboard controller on one races
the kernel's interrupt handler on the other, as on a real PC; a second
reader of the keyboard's event device in the guest counts the presses
that reach the kernel's input layer.

The character field is read by matching it, pixel for pixel, against the
same field rendered on the host for each character the code page has (the
real window on Qt's offscreen platform, the text put straight into it):
OCR cannot read control pictures or accented letters at this size.

    drive-window.py KERNEL INITRAMFS WORK_FOLDER FIELD_REFERENCE
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from mosquitto import end_subscriber  # noqa: E402

KERNEL, INITRAMFS, WORK, FIELD_REFERENCE = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4]
SCREEN_WIDTH, SCREEN_HEIGHT = 800, 600

# The kernel's i8042 driver logs each byte it takes from the controller.
I8042_DEBUG = "i8042.debug=1 i8042.unmask_kbd_data=1"

# Keys pressed and released 100 ms apart, as the measure that found keys
# lost to a reader of 0x60 sent them; letters, which do nothing in the
# window while a reading runs. Their set 1 codes, as the controller
# translates them.
TYPED_KEYS = 60
TYPED_LETTERS = {"a": 0x1E, "b": 0x30, "c": 0x2E, "d": 0x20, "e": 0x12, "f": 0x21, "g": 0x22, "h": 0x23, "i": 0x17,
           "j": 0x24, "k": 0x25, "l": 0x26, "m": 0x32, "n": 0x31, "o": 0x18, "p": 0x19, "r": 0x13, "s": 0x1F,
           "t": 0x14, "u": 0x16, "v": 0x2F, "w": 0x11, "x": 0x2D, "y": 0x15, "z": 0x2C}

# Ports B and C of the stand-in 8255 answer these; through Comedi, those.
PORT_B_BYTE = 0x4B  # "K"
PORT_C_BYTE = 0x37  # "7"
COMEDI_PORT_B_BYTE = 0x6B  # "k"
COMEDI_PORT_C_BYTE = 0x3D  # "="


class Failure(Exception):
    pass


class Monitor:
    """A QMP connection: one command at a time, events skipped."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for _ in range(200):
            try:
                self.socket.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise Failure("QEMU's monitor did not open")
        self.lines = self.socket.makefile("r")
        self._read()  # the greeting
        self.execute("qmp_capabilities")

    def _read(self):
        while True:
            line = self.lines.readline()
            if not line:
                raise Failure("QEMU's monitor closed")
            message = json.loads(line)
            if "event" not in message:
                return message

    def execute(self, command, **arguments):
        self.socket.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        answer = self._read()
        if "error" in answer:
            raise Failure(f"QMP {command}: {answer['error']}")
        return answer.get("return")


# Ended whatever happens, so that no emulated PC outlives the test.
RUNNING = []


class Machine:
    """One boot of the emulated PC, its serial console, bus and monitor."""

    def __init__(self, name, mode, port_bytes=(PORT_B_BYTE, PORT_C_BYTE), kernel_arguments=""):
        self.name = name
        self.folder = os.path.join(WORK, name)
        os.makedirs(self.folder, exist_ok=True)
        for old in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, old))
        self.console = os.path.join(self.folder, "console.log")
        # A socket's path has at most 107 bytes; a build folder's may have more.
        self.sockets = tempfile.mkdtemp(prefix="lecport-qmp-")
        monitor = os.path.join(self.sockets, "qmp.sock")
        self.bus = {port: os.path.join(self.folder, f"port-{port:x}.bin") for port in (0x240, 0x241, 0x242, 0x243)}
        devices = []
        for port, path in self.bus.items():
            readback = {0x241: port_bytes[0], 0x242: port_bytes[1]}.get(port)
            device = f"isa-debugcon,iobase={port:#x},chardev=port{port:x}"
            if readback is not None:
                device += f",readback={readback:#x}"
            devices += ["-chardev", f"file,id=port{port:x},path={path}", "-device", device]
        self.qemu = subprocess.Popen(
            ["qemu-system-x86_64", "-machine", "pc", "-accel", "tcg,thread=multi", "-smp", "2", "-m", "1024",
             "-vga", "std",
             "-display", "none", "-no-reboot", "-kernel", KERNEL, "-initrd", INITRAMFS,
             "-append", f"console=ttyS0 loglevel=3 panic=-1 vga=0x343 vt.global_cursor_default=0 {kernel_arguments} -- {mode}",
             "-serial", f"file:{self.console}", "-qmp", f"unix:{monitor},server=on,wait=off",
             "-device", "qemu-xhci", "-device", "usb-tablet",
             # QEMU's user network: the guest reaches the host's loopback
             # at 10.0.2.2, where a broker may listen.
             "-netdev", "user,id=net0", "-device", "e1000,netdev=net0"] + devices,
            stdin=subprocess.DEVNULL)
        RUNNING.append(self)
        self.monitor = Monitor(monitor)
        self.shots = 0

    def console_lines(self):
        with open(self.console, "rb") as log:
            return log.read().decode("utf-8", "replace").replace("\r", "").splitlines()

    def wait_for_line(self, start, attempts=1200):
        for _ in range(attempts):
            for line in self.console_lines():
                if line.startswith(start):
                    return line
            if self.qemu.poll() is not None:
                break
            time.sleep(0.1)
        raise Failure(f"the guest never printed: {start}...")

    def screen(self):
        path = os.path.join(self.folder, "screen.ppm")
        self.monitor.execute("screendump", filename=path)
        return Image.from_netpbm(path)

    def save(self, image, step):
        self.shots += 1
        name = f"{self.name}-{self.shots:02d}-{step}.png"
        image.save_png(os.path.join(self.folder, name))
        return name

    def point(self, x, y):
        # The tablet's axes run from 0 to 0x7fff over the whole screen.
        events = [{"type": "abs", "data": {"axis": axis, "value": (value * 0x7FFF + size // 2) // (size - 1)}}
                  for axis, value, size in (("x", x, SCREEN_WIDTH), ("y", y, SCREEN_HEIGHT))]
        self.monitor.execute("input-send-event", events=events)

    def click(self, x, y):
        self.point(x, y)
        time.sleep(0.3)
        for down in (True, False):
            self.monitor.execute("input-send-event", events=[{"type": "btn", "data": {"down": down, "button": "left"}}])
            time.sleep(0.2)
        # Out of the way of the fields that are read next.
        self.point(SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1)
        time.sleep(0.2)

    def keys(self, *names):
        """Presses the keys in order, then releases them in reverse."""
        for name in names:
            self.key(name, True)
        for name in reversed(names):
            self.key(name, False)

    def key(self, name, down):
        self.monitor.execute("input-send-event",
                             events=[{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": name}}}])

    def power_off(self):
        try:
            self.qemu.wait(timeout=120)
        except subprocess.TimeoutExpired:
            raise Failure("the guest did not power off")
        finally:
            self.end()

    def end(self):
        if self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()
        shutil.rmtree(self.sockets, ignore_errors=True)
        if self in RUNNING:
            RUNNING.remove(self)

    def written(self, port):
        with open(self.bus[port], "rb") as file:
            return file.read()

class Image:
    """A picture as QEMU's screendump writes it (RGB), or a gray one."""

    def __init__(self, width, height, pixels, channels=3):
        self.width, self.height, self.pixels, self.channels = width, height, pixels, channels

    @classmethod
    def from_netpbm(cls, path):
        with open(path, "rb") as file:
            data = file.read()
        fields, position = [], 0
        while len(fields) < 4:
            while data[position:position + 1].isspace():
                position += 1
            end = position
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[position:end])
            position = end
        width, height = int(fields[1]), int(fields[2])
        channels = 3 if fields[0] == b"P6" else 1
        return cls(width, height, data[position + 1:position + 1 + width * height * channels], channels)

    def gray(self, x, y, width, height):
        """The rectangle's brightness, 0 to 255, row by row."""
        rows = []
        for row in range(y, y + height):
            start = (row * self.width + x) * self.channels
            line = self.pixels[start:start + width * self.channels]
            if self.channels == 1:
                rows.append(list(line))
            else:
                rows.append([(299 * line[i] + 587 * line[i + 1] + 114 * line[i + 2]) // 1000
                             for i in range(0, len(line), 3)])
        return rows

    def save_png(self, path):
        stride = self.width * self.channels
        rows = b"".join(b"\0" + self.pixels[y * stride:(y + 1) * stride] for y in range(self.height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        colour = 2 if self.channels == 3 else 0
        with open(path, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n"
                       + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, colour, 0, 0, 0))
                       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The window's controls on the screen: it sits at 234, 143 with no frame,
# its right panel 161 pixels in; positions and sizes are the form's.
WINDOW_X, WINDOW_Y, RIGHT_PANEL = 234, 143, 161
FIELDS = {
    "TAdresse": (WINDOW_X + 8, WINDOW_Y + 56, 121, 21),
    "Bs10": (WINDOW_X + RIGHT_PANEL + 48, WINDOW_Y + 16, 41, 21),
    "Ascii": (WINDOW_X + RIGHT_PANEL + 112, WINDOW_Y + 16, 97, 21),
    "BS2": (WINDOW_X + RIGHT_PANEL + 48, WINDOW_Y + 48, 73, 21),
    "Bs16": (WINDOW_X + RIGHT_PANEL + 48, WINDOW_Y + 80, 41, 21),
}
SELECTOR_ARROW = (WINDOW_X + 143, WINDOW_Y + 22)
ENTRY_ROWS = {"Clavier": WINDOW_Y + 40, "Port B": WINDOW_Y + 53, "Port C": WINDOW_Y + 66}  # in the open list
LECTURE = (WINDOW_X + RIGHT_PANEL + 156, WINDOW_Y + 86)
STOP = (WINDOW_X + RIGHT_PANEL + 192, WINDOW_Y + 86)
INFO = (WINDOW_X + 148, WINDOW_Y + 106)
# The credits window at 263, 240: the last of its three lines, left of its
# OK button, and that button.
CREDITS_LINE = (263 + 60, 240 + 31, 74, 17)
INFO_OK = (263 + 136 + 25, 240 + 32 + 7)
# Where the error box's message falls, the box centred on the window, and
# the first lines of its details once they are shown.
ERROR_MESSAGE = (340, 122, 190, 24)
ERROR_DETAILS = (302, 211, 222, 94)

# What tesseract may answer for each field, whatever is expected of it:
# wide enough that a wrong text (lower-case hexadecimal, a prefix) reads
# as itself, not as the nearest right one.
DIGITS = "0123456789"
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
HEXADECIMAL = DIGITS + "ABCDEFabcdefHhx"
ALPHABETS = {"TAdresse": HEXADECIMAL, "Bs10": DIGITS + LETTERS, "BS2": DIGITS + LETTERS, "Bs16": HEXADECIMAL}
OCR_SCALE, OCR_THRESHOLD, OCR_MARGIN = 4, 180, 20
# Black on the credits' teal, which is darker than the threshold above.
TEAL_THRESHOLD = 60


def enlarged(rows, factor):
    """Bilinear enlargement: tesseract reads large, smooth glyphs best."""
    height, width = len(rows), len(rows[0])
    out = []
    for y in range(height * factor):
        fy = min(max((y + 0.5) / factor - 0.5, 0), height - 1)
        y0 = int(fy)
        y1, ty = min(y0 + 1, height - 1), fy - y0
        line = []
        for x in range(width * factor):
            fx = min(max((x + 0.5) / factor - 0.5, 0), width - 1)
            x0 = int(fx)
            x1, tx = min(x0 + 1, width - 1), fx - x0
            top = rows[y0][x0] * (1 - tx) + rows[y0][x1] * tx
            bottom = rows[y1][x0] * (1 - tx) + rows[y1][x1] * tx
            line.append(top * (1 - ty) + bottom * ty)
        out.append(line)
    return out


def read_text(image, rectangle, alphabet, work, threshold=OCR_THRESHOLD, frame=3, scale=OCR_SCALE, lines=1):
    """What tesseract reads inside a control: its frame left out, the text
    enlarged, thresholded and set in a white margin; one line, or a block
    of several."""
    x, y, width, height = rectangle
    rows = enlarged(image.gray(x + frame, y + frame, width - 2 * frame, height - 2 * frame), scale)
    margin, full = OCR_MARGIN, len(rows[0]) + 2 * OCR_MARGIN
    picture = bytearray(b"\xff" * full * margin)
    for line in rows:
        picture += b"\xff" * margin + bytes(0 if value < threshold else 255 for value in line) + b"\xff" * margin
    picture += b"\xff" * full * margin
    path = os.path.join(work, "field.pgm")
    with open(path, "wb") as file:
        file.write(b"P5\n%d %d\n255\n" % (full, len(rows) + 2 * margin) + bytes(picture))
    layout = ["--psm", "7" if lines == 1 else "6"]
    whitelist = ["-c", f"tessedit_char_whitelist={alphabet}"] if alphabet else []
    result = subprocess.run(["tesseract", path, "stdout", *layout, *whitelist], capture_output=True, text=True, check=True)
    return result.stdout.strip()


def shown_character(value):
    """The character field's text for a byte: Windows-1252, control codes
    as their Unicode pictures, undefined codes as the replacement
    character, 0 as nothing."""
    if value == 0:
        return ""
    if value < 0x20:
        return chr(0x2400 + value)
    if value == 0x7F:
        return "\u2421"
    try:
        return bytes([value]).decode("cp1252")
    except UnicodeDecodeError:
        return "\ufffd"


class CharacterField:
    """Reads the character field by finding, among the field rendered on the
    host for every character it can show (and its placeholder), the one the
    screen matches pixel for pixel."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        texts = ["Ascii"] + [shown_character(value) for value in range(256)]
        texts = list(dict.fromkeys(texts))
        # The style Qt gives the window on linuxfb, which offscreen would not choose.
        subprocess.run([FIELD_REFERENCE, folder, *texts, "-style", "windows"], check=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), stderr=subprocess.DEVNULL)
        self.references = {}
        for text in texts:
            name = "".join(f"U+{ord(c):04X}" for c in text) + ".pgm"
            picture = Image.from_netpbm(os.path.join(folder, name))
            self.references[text] = picture.gray(0, 0, picture.width, picture.height)

    def read(self, image):
        x, y, width, height = FIELDS["Ascii"]
        shown = image.gray(x, y, width, height)

        def distance(reference):
            return sum(abs(a - b) for row, other in zip(shown, reference) for a, b in zip(row, other))

        best = min(self.references, key=lambda text: distance(self.references[text]))
        # Only an exact match is a reading; anything else names its nearest.
        return best if distance(self.references[best]) == 0 else f"unreadable, nearest {best!r}"


def byte_texts(value):
    return {"Bs10": str(value), "Ascii": shown_character(value), "BS2": format(value, "08b"),
            "Bs16": format(value, "02X")}


def without_hexadecimal(value):
    """The three fields that tell a byte where tesseract misreads its
    hexadecimal pair at this size ("C5" as "Cc", "A4" as nothing)."""
    texts = byte_texts(value)
    del texts["Bs16"]
    return texts


class Session:
    """One boot's steps, each checked against what the window shows."""

    def __init__(self, machine, character_field):
        self.machine = machine
        self.character_field = character_field

    def read(self, image, field, alphabet):
        if field == "Ascii":
            return self.character_field.read(image)
        return read_text(image, FIELDS[field], alphabet or ALPHABETS[field], self.machine.folder)

    def expect(self, step, texts, alphabet=None, attempts=60):
        """Waits until every named field reads as expected: the display may
        lag a key or a click, but a wrong field never catches up."""
        for _ in range(attempts):
            image = self.machine.screen()
            seen = {field: self.read(image, field, alphabet) for field in texts}
            if seen == texts:
                name = self.machine.save(image, step)
                print(f"window-guest: {step}: " + ", ".join(f"{field}={value!r}" for field, value in seen.items())
                      + f" ({name})", flush=True)
                return image
            time.sleep(0.2)
        name = self.machine.save(image, step + "-wrong")
        raise Failure(f"{step}: expected {texts}, the window shows {seen} ({name})")

    def expect_text(self, step, rectangle, expected, alphabet, threshold=OCR_THRESHOLD, scale=OCR_SCALE):
        """Waits until some text outside the fields reads as expected."""
        for _ in range(60):
            image = self.machine.screen()
            seen = read_text(image, rectangle, alphabet, self.machine.folder, threshold, frame=0, scale=scale)
            if seen == expected:
                print(f"window-guest: {step}: {seen!r} ({self.machine.save(image, step)})", flush=True)
                return
            time.sleep(0.2)
        raise Failure(f"{step}: expected {expected!r}, read {seen!r} ({self.machine.save(image, step + '-wrong')})")

    def expect_words(self, step, rectangle, words):
        """Waits until a block of text outside the fields holds every word."""
        for _ in range(60):
            image = self.machine.screen()
            seen = read_text(image, rectangle, None, self.machine.folder, frame=0, scale=3, lines=0)
            if all(word in seen for word in words):
                name = self.machine.save(image, step)
                print(f"window-guest: {step}: {' '.join(seen.split())!r} ({name})", flush=True)
                return
            time.sleep(0.2)
        raise Failure(f"{step}: expected {words}, read {seen!r} ({self.machine.save(image, step + '-wrong')})")

    def pick(self, entry):
        self.machine.click(*SELECTOR_ARROW)
        time.sleep(1)
        self.machine.click(WINDOW_X + 36, ENTRY_ROWS[entry])


def wait_for_growth(machine, what):
    """The 8255's control register keeps receiving mode words."""
    before = len(machine.written(0x243))
    for _ in range(100):
        time.sleep(0.1)
        if len(machine.written(0x243)) > before:
            print(f"window-guest: {what}: 0x243 went past {before} bytes", flush=True)
            return
    raise Failure(f"{what}: 0x243 stays at {before} bytes")


def presses_so_far(machine):
    counts = [int(line.split()[-1]) for line in machine.console_lines() if line.startswith("recorder: presses ")]
    return counts[-1] if counts else 0


def type_keys(machine):
    """Types TYPED_KEYS letters; returns how many of their presses reached
    the kernel's input layer, and the last letter's code."""
    before = presses_so_far(machine)
    names = list(TYPED_LETTERS)
    for i in range(TYPED_KEYS):
        name = names[i % len(names)]
        machine.key(name, True)
        time.sleep(0.05)
        machine.key(name, False)
        time.sleep(0.05)
    # The guest's reader may lag a little behind the last key.
    for _ in range(50):
        if presses_so_far(machine) - before >= TYPED_KEYS:
            break
        time.sleep(0.1)
    return presses_so_far(machine) - before, TYPED_LETTERS[name]


def expect_every_key_reaches_the_kernel(machine, session, step):
    """No key is taken from the kernel, and the window shows the last one."""
    reached, last = type_keys(machine)
    if reached != TYPED_KEYS:
        raise Failure(f"{step}: {reached} of {TYPED_KEYS} key presses reached the kernel's input layer")
    print(f"window-guest: {step}: {reached} of {TYPED_KEYS} key presses reached the kernel's input layer", flush=True)
    session.expect(f"{step}-last-key", without_hexadecimal(last | 0x80))


def expect_keys_in_turn(session, keys):
    """Each key, pressed then released, shows its make code then its break
    code: the last byte of what the port carried for each."""
    for key, make in keys:
        session.machine.key(key, True)
        session.expect(f"{key}-pressed", byte_texts(make))
        session.machine.key(key, False)
        session.expect(f"{key}-released", byte_texts(make | 0x80))


def expect_rebuilt_bytes_are_the_drivers(machine):
    """The bytes rebuilt from the input layer's events are those the
    kernel's i8042 driver took from the controller, in order, but for the
    keyboard's acknowledgements (0xFA) of the driver's commands, which are
    no key's."""
    def bytes_after(start):
        lines = [line for line in machine.console_lines() if line.startswith(start)]
        if not lines:
            raise Failure(f"the guest did not print: {start}...")
        return lines[-1][len(start):].split()

    rebuilt = bytes_after("recorder: bytes")
    taken = [byte for byte in bytes_after("i8042: bytes") if byte != "fa"]
    if rebuilt != taken:
        raise Failure(f"the bytes rebuilt from the input layer, {' '.join(rebuilt)}, are not those the i8042 driver"
                      f" took, {' '.join(taken)}")
    print(f"window-guest: the {len(rebuilt)} bytes rebuilt from the input layer are those the i8042 driver took:"
          f" {' '.join(rebuilt)}", flush=True)


def watch_lines(machine):
    return [line[len("watch: "):] for line in machine.console_lines() if line.startswith("watch: ")]


def expect_watched_keys(machine):
    """alice's watch of "Clavier", through /usr/bin/lecport with no
    terminal: the reading's first value, then a, b and c pressed and
    released, each line as the window shows it, and its summary."""
    expect_line(machine, "watch ended: exit 0")
    lines = watch_lines(machine)
    shown = [line.split()[-1] for line in lines]
    if shown[1:] != ["1E", "9E", "30", "B0", "2E", "AE"] or not all(" Clavier " in line for line in lines):
        raise Failure(f"the watch recorded: {lines}")
    if not any(line.startswith("watch said: lecport : ") and " et 6 changements " in line
               for line in machine.console_lines()):
        raise Failure("the watch gave no summary")
    print("window-guest: alice's watch of Clavier, through /usr/bin/lecport:", flush=True)
    for line in lines:
        print(f"window-guest:   {line}", flush=True)


def expect_watched_port_b(machine):
    """carol's watch of "Port B" through Comedi, one second into a VCD file:
    sigrok-cli reads it back with the byte the device answers."""
    expect_line(machine, "watch ended: exit 0")
    vcd = os.path.join(machine.folder, "watch-port-b.vcd")
    with open(vcd, "w") as file:
        file.write("\n".join(watch_lines(machine)) + "\n")
    result = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-O", "csv:header=false:time=true"],
                            capture_output=True, text=True, check=False)
    samples = [line.split(",")[1:] for line in result.stdout.splitlines() if line[:1].isdigit()]
    values = {sum(int(bit) << line for line, bit in enumerate(sample)) for sample in samples}
    if result.returncode != 0 or values != {COMEDI_PORT_B_BYTE}:
        raise Failure(f"sigrok-cli reads {values} from carol's VCD ({result.stderr.strip()})")
    print(f"window-guest: carol's watch of Port B through Comedi: sigrok-cli reads {len(samples)} samples, all"
          f" {COMEDI_PORT_B_BYTE:#04x} ({os.path.basename(vcd)})", flush=True)


def expect_line(machine, line):
    if line not in machine.console_lines():
        raise Failure(f"the guest did not print: {line}")
    print(f"window-guest: the guest printed: {line}", flush=True)


def placeholders():
    return {"TAdresse": "Adresse", "Bs10": "Bs10", "Ascii": "Ascii", "BS2": "BS2", "Bs16": "Bs16"}


class HostBroker:
    """Debian's mosquitto on the host's loopback, on a free port with a
    configuration of its own, and mosquitto_sub reading all the guest's
    bench publishes."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        config = os.path.join(folder, "mosquitto.conf")
        with open(config, "w") as file:
            file.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.broker = subprocess.Popen([mosquitto, "-c", config], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                time.sleep(0.05)
        self.transcript = os.path.join(folder, "mosquitto_sub.txt")
        self.subscriber = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-v", "-q", "1", "-t", "homie/5/emulated-pc/#"],
            stdout=open(self.transcript, "w"), stderr=subprocess.STDOUT)

    def lines(self):
        with open(self.transcript) as file:
            return file.read().splitlines()

    def stop(self):
        end_subscriber(self.subscriber)
        self.broker.terminate()
        self.broker.wait(timeout=30)


def expect_published_port_b(machine, broker):
    """alice's watch of "Port B", publishing to the host's broker through
    QEMU's user network: mosquitto_sub, on the host, reads the guest's
    readback byte, and the bench disconnected at the stop."""
    expect_line(machine, "publishing watch ended: exit 0")
    for _ in range(100):
        if "homie/5/emulated-pc/$state disconnected" in broker.lines():
            break
        time.sleep(0.1)
    lines = broker.lines()
    changes = [json.loads(line.split(" ", 1)[1]) for line in lines if line.startswith("homie/5/emulated-pc/port-b/change ")]
    if not changes or changes[0]["valeur"] != PORT_B_BYTE or "homie/5/emulated-pc/$state disconnected" not in lines:
        raise Failure(f"mosquitto_sub on the host read: {lines[:12]}")
    print("window-guest: the guest's watch of Port B, published to the host's broker; mosquitto_sub -v read:", flush=True)
    for line in lines:
        print(f"    {line[:160]}", flush=True)


def installed_program(character_field):
    """A member of the group starts the installed program and uses it."""
    broker = HostBroker(os.path.join(WORK, "broker"))
    try:
        installed_program_with(character_field, broker)
    finally:
        broker.stop()


def installed_program_with(character_field, broker):
    machine = Machine("installed", "launcher", kernel_arguments=f"{I8042_DEBUG} lecport.broker=10.0.2.2:{broker.port}")
    session = Session(machine, character_field)
    machine.wait_for_line("window program running")
    session.expect("started", placeholders(), alphabet=DIGITS + LETTERS)

    session.pick("Clavier")
    session.expect("clavier-chosen", {"TAdresse": "60H"})
    machine.click(*LECTURE)
    # Through the kernel's input layer, by default: no key yet since the
    # program opened the keyboard, so no byte. (Tesseract reads no lone
    # "0" in the decimal field.)
    session.expect("clavier-reading", {"BS2": "00000000", "Bs16": "00"})
    # Through the i8042's translation: make codes, then break codes, an
    # extended key's after 0xE0 (the last byte shows); Pause sends all of
    # E1 1D 45 E1 9D C5 as it is pressed.
    expect_keys_in_turn(session, (("a", 0x1E), ("f7", 0x41), ("up", 0x48), ("home", 0x47)))
    machine.key("pause", True)
    session.expect("pause-pressed", without_hexadecimal(0xC5))
    machine.key("pause", False)
    expect_every_key_reaches_the_kernel(machine, session, "typed")
    machine.click(*STOP)

    session.pick("Port B")
    session.expect("port-b-chosen", {"TAdresse": "241H"})
    machine.click(*LECTURE)
    session.expect("port-b-reading", byte_texts(PORT_B_BYTE))
    # The credits, over a running reading.
    machine.click(*INFO)
    session.expect_text("credits", CREDITS_LINE, "Exempleville", LETTERS, TEAL_THRESHOLD, scale=3)
    # The modal window holds the reading still: no mode word meanwhile.
    before = len(machine.written(0x243))
    time.sleep(2)
    if len(machine.written(0x243)) != before:
        raise Failure("the reading went on while the credits were open")
    print(f"window-guest: credits: 0x243 stays at {before} bytes while they are open", flush=True)
    machine.click(*INFO_OK)
    session.expect("credits-closed", byte_texts(PORT_B_BYTE))
    wait_for_growth(machine, "after the credits, the reading goes on")
    machine.click(*STOP)

    session.pick("Port C")
    session.expect("port-c-chosen", {"TAdresse": "242H"})
    machine.click(*LECTURE)
    session.expect("port-c-reading", byte_texts(PORT_C_BYTE))
    # A close asked for during a reading waits for "stop".
    machine.keys("ctrl", "q")
    time.sleep(2)
    session.expect("close-asked", byte_texts(PORT_C_BYTE))
    wait_for_growth(machine, "after the close request, the reading goes on")
    if any(line.startswith("program ended") for line in machine.console_lines()):
        raise Failure("the program ended during the reading")
    machine.click(*STOP)
    machine.wait_for_line("program ended")
    # The watch, from no terminal: three keys, six bytes, in order.
    machine.wait_for_line("watch reading")
    for key in ("a", "b", "c"):
        machine.keys(key)
        time.sleep(0.1)
    machine.wait_for_line("watch ended")
    machine.wait_for_line("publishing watch ended")
    machine.wait_for_line("lecport window guest: done")
    machine.power_off()

    expect_line(machine, "program ended: exit 0")
    expect_published_port_b(machine, broker)
    for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
        expect_line(machine, f"window program {field}: 0000000000000000")
    expect_line(machine, "window program NoNewPrivs: 1")
    expect_watched_keys(machine)
    expect_line(machine, "bob: /usr/libexec/lecport/lecport: Permission denied")
    expect_rebuilt_bytes_are_the_drivers(machine)
    control = machine.written(0x243)
    if not control or set(control) != {0x9B}:
        raise Failure(f"0x243 received {len(control)} bytes, not all 0x9B: {sorted(set(control))}")
    print(f"window-guest: 0x243 received {len(control)} bytes, all 0x9B", flush=True)
    for port in (0x240, 0x241, 0x242):
        if machine.written(port):
            raise Failure(f"port {port:#x} was written")


def window_program_without_rights(character_field):
    """The window program started by hand, without the launcher's ports."""
    machine = Machine("refused", "window")
    session = Session(machine, character_field)
    machine.wait_for_line("window program running")
    session.expect("started", placeholders(), alphabet=DIGITS + LETTERS)
    session.pick("Port B")
    session.expect("port-b-chosen", {"TAdresse": "241H"})
    machine.click(*LECTURE)
    # The box's font is larger than the window's: less enlargement.
    session.expect_text("port-b-refused", ERROR_MESSAGE, "Instruction privilégiée.", LETTERS + "é. ", scale=2)
    machine.keys("ret")
    # The box is gone and the program goes on, the fields as they were.
    session.expect("port-b-dismissed", dict(placeholders(), TAdresse="241H"), alphabet=DIGITS + LETTERS)
    # "Clavier" needs no port right: the kernel's input layer gives it.
    session.pick("Clavier")
    session.expect("clavier-chosen", {"TAdresse": "60H"})
    machine.click(*LECTURE)
    expect_keys_in_turn(session, (("a", 0x1E),))
    machine.click(*STOP)
    machine.keys("ctrl", "q")
    machine.wait_for_line("lecport window guest: done")
    machine.power_off()
    expect_line(machine, "program ended: exit 0")
    for port in (0x240, 0x241, 0x242, 0x243):
        if machine.written(port):
            raise Failure(f"port {port:#x} was written by a program without the right")


def comedi_on_a_locked_down_kernel(character_field):
    """Ports B and C through Comedi, by a user outside the launcher's group,
    where the kernel refuses every port instruction."""
    machine = Machine("comedi", "comedi", (COMEDI_PORT_B_BYTE, COMEDI_PORT_C_BYTE), "lockdown=integrity")
    session = Session(machine, character_field)
    machine.wait_for_line("window program running")
    session.expect("started", placeholders(), alphabet=DIGITS + LETTERS)
    expect_line(machine, "lockdown: none [integrity] confidentiality")
    expect_line(machine, "attach: exit 0")
    # The driver's own mode word, as it attached the card.
    attached = machine.written(0x243)
    if attached != b"\x9b":
        raise Failure(f"0x243 received {attached!r} as the card was attached, not one 0x9B")
    print("window-guest: as the card was attached, 0x243 received one 0x9B", flush=True)
    for entry, address, byte in (("Port B", "241H", COMEDI_PORT_B_BYTE), ("Port C", "242H", COMEDI_PORT_C_BYTE)):
        step = entry.lower().replace(" ", "-")
        session.pick(entry)
        session.expect(f"{step}-chosen", {"TAdresse": address})
        machine.click(*LECTURE)
        session.expect(f"{step}-reading", byte_texts(byte))
        wait_for_growth(machine, f"{entry} through Comedi")
        machine.click(*STOP)
    # Locked down, "Clavier" still reads: through the kernel's input layer.
    session.pick("Clavier")
    session.expect("clavier-chosen", {"TAdresse": "60H"})
    machine.click(*LECTURE)
    expect_keys_in_turn(session, (("a", 0x1E),))
    machine.click(*STOP)
    machine.keys("ctrl", "q")
    machine.wait_for_line("lecport window guest: done")
    machine.power_off()
    expect_watched_port_b(machine)
    expect_line(machine, "carol started /usr/bin/lecport")
    expect_line(machine, "program ended: exit 0")
    for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
        expect_line(machine, f"window program {field}: 0000000000000000")
    control = machine.written(0x243)
    if set(control) != {0x9B}:
        raise Failure(f"0x243 received bytes other than 0x9B: {sorted(set(control))}")
    print(f"window-guest: 0x243 received {len(control)} bytes, all 0x9B", flush=True)
    for port in (0x240, 0x241, 0x242):
        if machine.written(port):
            raise Failure(f"port {port:#x} was written")


def reading_of_clavier(machine, session):
    """Starts a reading of "Clavier" and checks a key, then the typed ones."""
    session.pick("Clavier")
    session.expect("clavier-chosen", {"TAdresse": "60H"})
    machine.click(*LECTURE)
    expect_keys_in_turn(session, (("a", 0x1E),))


def input_group_only(character_field):
    """A user in the group input and no other reads "Clavier": not root,
    no capability, through the kernel's input layer; every key reaches the
    kernel."""
    machine = Machine("input", "input", kernel_arguments=I8042_DEBUG)
    session = Session(machine, character_field)
    machine.wait_for_line("window program running")
    session.expect("started", placeholders(), alphabet=DIGITS + LETTERS)
    reading_of_clavier(machine, session)
    expect_every_key_reaches_the_kernel(machine, session, "typed")
    machine.click(*STOP)
    machine.keys("ctrl", "q")
    machine.wait_for_line("lecport window guest: done")
    machine.power_off()
    expect_line(machine, "dave started /usr/bin/lecport")
    expect_line(machine, "window program running: /usr/libexec/lecport/lecport-window")
    expect_line(machine, "program ended: exit 0")
    for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
        expect_line(machine, f"window program {field}: 0000000000000000")
    expect_rebuilt_bytes_are_the_drivers(machine)


def direct_keyboard_reading(character_field):
    """A member of the group reads "Clavier" with the processor's IN, as
    the settings file chooses: only while no byte waits for the kernel. How
    many keys the kernel still loses is told, not checked: it is a race."""
    machine = Machine("direct", "direct")
    session = Session(machine, character_field)
    machine.wait_for_line("window program running")
    session.expect("started", placeholders(), alphabet=DIGITS + LETTERS)
    expect_line(machine, "the settings file: clavier = direct")
    reading_of_clavier(machine, session)
    reached, _ = type_keys(machine)
    print(f"window-guest: read directly while no byte waits, {reached} of {TYPED_KEYS} key presses reached the"
          " kernel's input layer", flush=True)
    machine.click(*STOP)
    machine.keys("ctrl", "q")
    machine.wait_for_line("lecport window guest: done")
    machine.power_off()
    expect_line(machine, "program ended: exit 0")


def main():
    character_field = CharacterField(os.path.join(WORK, "references"))
    installed_program(character_field)
    window_program_without_rights(character_field)
    comedi_on_a_locked_down_kernel(character_field)
    input_group_only(character_field)
    direct_keyboard_reading(character_field)
    print("window-guest: PASS")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"window-guest: FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        for machine in list(RUNNING):
            machine.end()
