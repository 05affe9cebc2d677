#!/usr/bin/env python3
"""checker.exe under Wine held to the Linux checker, case for case.

    tests/tools/windowscases.py --linux build/checker --windows build-windows/checker.exe

Three tables, each run on both programs in scratch folders of their own:
- the golden cases (tests/cases/) on a pseudo-terminal: through Wine's
  console, which shows a Windows console program on a Unix terminal and
  turns keys into console input events. Wine draws the console its own way
  (cursor moves, erased runs), so the screens are compared as a terminal
  shows them: every cell's character and colour, rendered from the bytes
  that each program sent (tests/cases/*/expected_screen for Linux);
- the reply line's editing keys, Ctrl-C at the prompt and keys typed
  ahead, on a pseudo-terminal for both programs, screens compared so too;
- the golden cases again without a terminal (a session of their own): the
  text on standard error, the exit code and the result file, to the byte;
- bad input that Windows has as well (missing files, folders as files, a
  result file in a missing folder or named as an input, names in Cyrillic
  and outside code page 866, byte 26, long lines), to the byte too.

Two differences are the platform's own and are allowed for: the usage text
names the program's file, checker.exe; and a name outside ASCII is shown as
its characters in code page 866 ('?' where it has none), where Linux shows
the bytes of its UTF-8 name as code page 866 characters. Under Wine the
console's bell cannot be seen: Wine's console on a Unix terminal does not
pass the BEL that checker.exe writes through the console on to the terminal,
so the bells are not compared.

The Wine prefix is the one in WINEPREFIX (tests/tools/wine-run). Exits 0
when every case agrees; prints each disagreement.
"""

import argparse
import os
from concurrent.futures import ThreadPoolExecutor
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CASES = os.path.join(SOURCE, "tests", "cases")
WINE_RUN = os.path.join(HERE, "wine-run")
ROWS, COLUMNS = 50, 80
RUN_SECONDS = 60

# The SGR foreground codes of the 16 console colours, and back.
SGR = [30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97]
COLOUR_OF_SGR = {code: colour for colour, code in enumerate(SGR)}
LIGHT_GREY = 7  # the console's own colour: the same as no colour set


def render(screen):
    """The cells a terminal of ROWS x COLUMNS shows after `screen` (bytes):
    a list of rows, each a list of (character, colour) with colour 0-15."""
    text = screen.decode("utf-8", errors="replace")
    cells = [[(" ", LIGHT_GREY)] * COLUMNS for _ in range(ROWS)]
    row = column = 0
    colour = LIGHT_GREY
    bells = 0

    def line_feed():
        nonlocal row
        if row == ROWS - 1:
            cells.pop(0)
            cells.append([(" ", LIGHT_GREY)] * COLUMNS)
        else:
            row += 1

    i = 0
    while i < len(text):
        c = text[i]
        i += 1
        if c == "\x1b":
            if i < len(text) and text[i] == "[":
                j = i + 1
                while j < len(text) and not ("\x40" <= text[j] <= "\x7e"):
                    j += 1
                if j >= len(text):
                    break
                parameters, final = text[i + 1:j], text[j]
                i = j + 1
                private = parameters.startswith("?")
                numbers = [int(p) if p.isdigit() else 0 for p in parameters.lstrip("?").split(";")] or [0]
                n = numbers[0] or 1
                if private:
                    continue
                if final == "m":
                    for code in numbers:
                        if code in (0, 39):
                            colour = LIGHT_GREY
                        elif code in COLOUR_OF_SGR:
                            colour = COLOUR_OF_SGR[code]
                elif final == "K":
                    start = column if numbers[0] == 0 else 0
                    end = COLUMNS if numbers[0] in (0, 2) else column + 1
                    for k in range(start, end):
                        cells[row][k] = (" ", LIGHT_GREY)
                elif final == "J":
                    if numbers[0] == 2:
                        cells = [[(" ", LIGHT_GREY)] * COLUMNS for _ in range(ROWS)]
                    else:
                        for k in range(column, COLUMNS):
                            cells[row][k] = (" ", LIGHT_GREY)
                        for r in range(row + 1, ROWS):
                            cells[r] = [(" ", LIGHT_GREY)] * COLUMNS
                elif final == "C":
                    column = min(COLUMNS - 1, column + n)
                elif final == "D":
                    column = max(0, column - n)
                elif final == "A":
                    row = max(0, row - n)
                elif final == "B":
                    row = min(ROWS - 1, row + n)
                elif final == "G":
                    column = min(COLUMNS - 1, n - 1)
                elif final in "Hf":
                    row = min(ROWS - 1, (numbers[0] or 1) - 1)
                    column = min(COLUMNS - 1, ((numbers[1] if len(numbers) > 1 else 1) or 1) - 1)
                elif final == "X":
                    for k in range(column, min(COLUMNS, column + n)):
                        cells[row][k] = (" ", LIGHT_GREY)
                continue
            if i < len(text) and text[i] == "]":
                end = text.find("\x07", i)
                i = len(text) if end < 0 else end + 1
                continue
            if i < len(text) and text[i] == "D":
                i += 1
                line_feed()
                continue
            i += 1
            continue
        if c == "\r":
            column = 0
        elif c == "\n":
            line_feed()
        elif c == "\b":
            column = max(0, column - 1)
        elif c == "\x07":
            bells += 1
        elif c >= " ":
            if column == COLUMNS:
                column = 0
                line_feed()
            cells[row][column] = (c, colour)
            column += 1
    lines = []
    for cells_row in cells:
        while cells_row and cells_row[-1][0] == " ":
            cells_row = cells_row[:-1]
        # A blank's colour does not show.
        lines.append([(ch, col if ch != " " else LIGHT_GREY) for ch, col in cells_row])
    while lines and not lines[-1]:
        lines.pop()
    return lines, bells


def shown(lines):
    """The rendered screen as text, colours as {n} where they change."""
    out = []
    for cells_row in lines:
        text, last = "", LIGHT_GREY
        for ch, col in cells_row:
            if col != last and ch != " ":
                text += "{%d}" % col
                last = col
            text += ch
        out.append(text)
    return "\n".join(out)


def words(text):
    return text.split()


def case_files(name):
    folder = os.path.join(CASES, name)

    def read(file):
        path = os.path.join(folder, file)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    return read


def arguments_of(read):
    args = read("args")
    if args is None:
        return ["input", "output", "answer"]
    given = words(args.decode())
    return ["input", "output", "answer", "result"] if given == ["result"] else given


def prepare(folder, files):
    for name, content in files.items():
        path = os.path.join(folder, name)
        if isinstance(content, str) and content == "<folder>":
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def read_or_missing(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b"<missing>"


def left_in(folder, known):
    return sorted(set(os.listdir(folder)) - set(known))


def on_terminal(command, folder, environment, typing):
    """Runs `command` in `folder` on a pseudo-terminal of its own, reading
    what it shows. Before each wait `typing(screen, quiet_since, True)` may
    give bytes typed ahead; after a quiet spell `typing(screen, quiet_since,
    False)` gives the bytes to type now, or None. Returns (screen bytes, exit
    code)."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.environ.update(environment or {})
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    screen = b""
    deadline = time.time() + RUN_SECONDS
    quiet_since = time.time()
    while time.time() < deadline:
        typed = typing(screen, quiet_since, True)
        if typed is not None:
            os.write(master, typed)
            continue
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            screen += data
            quiet_since = time.time()
            continue
        typed = typing(screen, quiet_since, False)
        if typed is not None:
            os.write(master, typed)
            quiet_since = time.time()
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return screen, os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1


def prompts_on(screen):
    return screen.count("(Y/N/S) >".encode())


def run_on_terminal(command, folder, replies):
    """Runs `command` in `folder` on a pseudo-terminal, typing each reply and
    CR once a new prompt has appeared; returns (screen bytes, exit code)."""
    replies = list(replies)
    answered = 0

    def typing(screen, quiet_since, ahead):
        nonlocal answered
        if ahead or not replies:
            return None
        prompts = prompts_on(screen)
        # A prompt that has been on the screen for a moment gets the next
        # reply; one that a reply did not answer (an ignored key) waits.
        if prompts > answered and time.time() - quiet_since > 0.3:
            answered = prompts
            return replies.pop(0).encode("utf-8") + b"\r"
        if prompts == answered and answered > 0 and time.time() - quiet_since > 1.0:
            return replies.pop(0).encode("utf-8") + b"\r"
        return None

    return on_terminal(command, folder, None, typing)


def run_steps_on_terminal(command, folder, steps, environment=None):
    """Runs `command` on a pseudo-terminal; each step (prompts, bytes) sends
    its bytes once that many prompts are on the screen and it has been quiet
    for a moment (0: at once, typed ahead). Returns (screen, exit code)."""
    steps = list(steps)

    def typing(screen, quiet_since, ahead):
        if not steps:
            return None
        if ahead:
            return steps.pop(0)[1] if steps[0][0] == 0 else None
        if prompts_on(screen) >= steps[0][0] and time.time() - quiet_since > 0.3:
            return steps.pop(0)[1]
        return None

    return on_terminal(command, folder, environment, typing)


# The reply line's keys as a terminal sends them, each step after that many
# prompts: (label, output, answer, steps).
DIALOGUES = [
    ("Backspace and DEL erase", b"a = 6\r\n", b"A=5\r\n", [(1, b"nq\x7f\x08\x7fy\r")]),
    ("Ctrl-S erases, Ctrl-A the line", b"a = 6\r\n", b"A=5\r\n", [(1, b"nn\x13\x13y\x01y\r")]),
    ("Esc alone erases the line", b"a = 6\r\n", b"A=5\r\n", [(1, b"nnn"), (1, b"\x1b"), (1, b"y\r")]),
    ("cursor and function keys are ignored", b"a = 6\r\n", b"A=5\r\n",
     [(1, b"\x1b[A\x1b[D\x1bOP\x1b[15~y\r")]),
    ("Ctrl-D and Ctrl-F copy the previous line", b"a = 6\r\nb = 7\r\n", b"A=5\r\nB=8\r\n",
     [(1, b"yes\r"), (2, b"\x04\x06\r")]),
    ("a Cyrillic letter is one character", b"a = 6\r\n", b"A=5\r\n",
     [(1, "\u0434\u0430".encode("utf-8") + b"\x7f\x7fy\r")]),
    ("Ctrl-Z and other control keys are ignored", b"a = 6\r\n", b"A=5\r\n", [(1, b"\x1a\x02\x0by\r")]),
    ("an empty reply refuses", b"a = 6\r\n", b"A=5\r\n", [(1, b"\r")]),
    ("Ctrl-C at the prompt is a break", b"a = 6\r\n", b"A=5\r\n", [(1, b"\x03")]),
    ("keys typed ahead wait for the prompt", b"a = 6\r\n", b"A=5\r\n", [(0, b"y\r")]),
    ("a reply of more than 126 characters", b"a = 6\r\n", b"A=5\r\n", [(1, b"y" * 130 + b"\r")]),
    # Without colours the category names of a partial verdict say their states.
    ("a partial verdict in colour", b"TYPE a = 32 bits\r\nTYPE b = 4 bytes\r\n", b"33\r\n4\r\n", []),
    ("a partial verdict with NO_COLOR", b"TYPE a = 32 bits\r\nTYPE b = 4 bytes\r\n", b"33\r\n4\r\n", [],
     {"NO_COLOR": "1"}),
]


def dialogues(linux, windows, tally, jobs):
    def work(case):
        label, output, answer, steps = case[:4]
        environment = case[4] if len(case) > 4 else None
        # Without steps the verdict is shown, not recorded.
        arguments = ["input", "output", "answer"] + (["result"] if steps else [])
        tally.count()
        outcomes = []
        for command in ([linux] + arguments, windows_command(windows, arguments)):
            with tempfile.TemporaryDirectory(prefix="checker-windows-") as folder:
                prepare(folder, {"input": b"", "output": output, "answer": answer})
                screen, code = run_steps_on_terminal(command, folder, steps, environment)
                outcomes.append((render(screen)[0], code, read_or_missing(os.path.join(folder, "result"))))
        (ls, lc, lr), (ws, wc, wr) = outcomes
        tally.check(label + ": exit code", lc == wc, "checker.exe %d, Linux %d" % (wc, lc))
        tally.check(label + ": screen", ls == ws, "\n--- Linux\n%s\n--- checker.exe\n%s\n---" % (shown(ls), shown(ws)))
        tally.check(label + ": result file", lr == wr, "\nchecker.exe %r\nLinux       %r" % (wr, lr))

    each(jobs, DIALOGUES, work)


def run_without_terminal(command, folder):
    completed = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True, timeout=RUN_SECONDS)
    return completed.returncode, completed.stdout, completed.stderr


def windows_command(program, arguments):
    return [WINE_RUN, program] + arguments


class Tally:
    """The cases run and the disagreements found, from several threads."""

    def __init__(self):
        self.cases = 0
        self.faults = []
        self.lock = threading.Lock()

    def count(self):
        with self.lock:
            self.cases += 1

    def check(self, label, ok, detail=""):
        if not ok:
            with self.lock:
                self.faults.append(label + (": " + detail if detail else ""))


def on_windows(text):
    """Linux's text as checker.exe shows it: the usage names checker.exe."""
    return text.replace(b"checker <input file>", b"checker.exe <input file>")


def cp866_shown(name, on_linux):
    """How a message shows a file name, as UTF-8: on Linux its UTF-8 bytes
    taken as code page 866; on Windows its own characters, '?' for those
    that code page 866 lacks."""
    if on_linux:
        shown = ""
        for byte in name.encode("utf-8"):
            shown += bytes([byte]).decode("cp866") if byte >= 128 else chr(byte)
        return shown.encode("utf-8")
    return "".join(c if c.encode("cp866", errors="ignore") else "?" for c in name).encode("utf-8")


def each(jobs, items, work):
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for _ in pool.map(work, items):
            pass


def golden_on_terminal(windows, tally, jobs):
    each(jobs, sorted(os.listdir(CASES)), lambda name: golden_case_on_terminal(name, windows, tally))


def golden_case_on_terminal(name, windows, tally):
    read = case_files(name)
    expected_exit = read("expected_exit")
    if expected_exit is None:
        return
    tally.count()
    with tempfile.TemporaryDirectory(prefix="checker-windows-") as folder:
        files = {f: read(f) for f in ("input", "output", "answer") if read(f) is not None}
        if read("existing_result") is not None:
            files["result"] = read("existing_result")
        prepare(folder, files)
        keys = read("keys")
        replies = [] if keys is None else [line.rstrip("\r") for line in keys.decode("utf-8").split("\n")]
        if replies and replies[-1] == "":
            replies.pop()
        screen, code = run_on_terminal(windows_command(windows, arguments_of(read)), folder, replies)
        tally.check(name + " on a terminal: exit code", code == int(expected_exit), "%d, not %s" % (
            code, expected_exit.decode().strip()))
        want, _ = render(on_windows(read("expected_screen") or b""))
        got, _ = render(screen)
        tally.check(name + " on a terminal: screen", want == got,
                    "\n--- Linux\n%s\n--- checker.exe\n%s\n---" % (shown(want), shown(got)))
        expected_result = read("expected_result")
        result = read_or_missing(os.path.join(folder, "result"))
        if expected_result is not None:
            tally.check(name + " on a terminal: result file", result == expected_result, repr(result))
        else:
            before = read("existing_result")
            tally.check(name + " on a terminal: result file untouched",
                        result == (before if before is not None else b"<missing>"), repr(result))
        tally.check(name + " on a terminal: nothing left behind",
                    not left_in(folder, ["input", "output", "answer", "result"]), str(left_in(folder, [])))


def compare_without_terminal(label, files, arguments, linux, windows, tally, results=("result",), names=()):
    tally.count()
    outcomes = []
    for command in ([linux] + arguments, windows_command(windows, arguments)):
        with tempfile.TemporaryDirectory(prefix="checker-windows-") as folder:
            prepare(folder, files)
            code, out, err = run_without_terminal(command, folder)
            kept = {r: read_or_missing(os.path.join(folder, r)) for r in results}
            left = [n for n in os.listdir(folder) if ".checker-" in n or n.startswith("checker-")]
            outcomes.append((code, out, err, kept, left))
    (lc, lo, le, lr, ll), (wc, wo, we, wr, wl) = outcomes
    le = on_windows(le)
    for name in names:
        le = le.replace(cp866_shown(name, True), cp866_shown(name, False))
    tally.check(label + ": exit code", lc == wc, "checker.exe %d, Linux %d" % (wc, lc))
    tally.check(label + ": standard error", le == we, "\nchecker.exe %r\nLinux       %r" % (we, le))
    tally.check(label + ": standard output", lo == wo, "\nchecker.exe %r\nLinux       %r" % (wo, lo))
    tally.check(label + ": result file", lr == wr, "\nchecker.exe %r\nLinux       %r" % (wr, lr))
    tally.check(label + ": nothing left behind", not wl, str(wl))


def golden_without_terminal(linux, windows, tally, jobs):
    each(jobs, sorted(os.listdir(CASES)), lambda name: golden_case_without_terminal(name, linux, windows, tally))


def golden_case_without_terminal(name, linux, windows, tally):
    read = case_files(name)
    if read("expected_exit") is None:
        return
    files = {f: read(f) for f in ("input", "output", "answer") if read(f) is not None}
    if read("existing_result") is not None:
        files["result"] = read("existing_result")
    compare_without_terminal(name + " without a terminal", files, arguments_of(read), linux, windows, tally)


OLD_RESULT = b".Result Number = 1\r\n.Result Description = " + b"x" * 300 + b"\r\n.Check Comments = old\r\n"
CYRILLIC = "\u0432\u044b\u0432\u043e\u0434"          # a name in code page 866
BEYOND = "\u8f93\u51fa"                               # a name that code page 866 cannot hold


def bad_input_cases():
    base = {"input": b"1\r\n", "output": b"a = 5\r\n", "answer": b"A=5\r\n"}
    three = ["input", "output", "answer"]
    four = three + ["result"]

    def with_files(**changes):
        files = dict(base)
        for key, value in changes.items():
            files[key.replace("__", " ")] = value
        return files

    return [
        ("an accepted run", base, three),
        ("an accepted run with a result file", base, four),
        ("an old, longer result file replaced", with_files(result=OLD_RESULT), four),
        ("a wrong answer, refused without a terminal", with_files(answer=b"A=6\r\n"), three),
        ("extra output", with_files(output=b"a = 5\r\nmore\r\n"), four),
        ("the output file missing", {"input": b"", "answer": b"A\r\n"}, three),
        ("the output file missing, with a result file", {"input": b"", "answer": b"A\r\n"}, four),
        ("the answer file missing", {"input": b"", "output": b"a\r\n"}, three),
        ("the input file missing", {"output": b"a = 5\r\n", "answer": b"A=5\r\n"}, three),
        ("the output file is a folder", with_files(output="<folder>"), three),
        ("the answer file is a folder", with_files(answer="<folder>"), three),
        ("the result file is a folder", with_files(result="<folder>"), four),
        ("the result file in a missing folder", base, three + ["none/result"]),
        ("the result file is the input file", base, three + ["input"]),
        ("the result file is the answer file", base, three + ["answer"]),
        ("the result file is the output file, named another way", base, three + ["./output"]),
        ("two arguments", base, ["input", "output"]),
        ("five arguments", base, four + ["more"]),
        ("an empty fourth argument", base, three + [""]),
        ("a Cyrillic output name", {"input": b"", CYRILLIC: b"a = 5\r\n", "answer": b"A=5\r\n"},
         ["input", CYRILLIC, "answer"]),
        ("a missing Cyrillic output name", base, ["input", CYRILLIC, "answer"]),
        ("a missing answer beyond code page 866", base, ["input", "output", BEYOND]),
        ("an answer named beyond code page 866", {"input": b"", "output": b"a = 5\r\n", BEYOND: b"A=5\r\n"},
         ["input", "output", BEYOND, "result"]),
        ("a result file named beyond code page 866", base, three + [BEYOND]),
        ("byte 26 ends the output", with_files(output=b"a = 5\r\n\x1ajunk\r\n"), three),
        ("CR, LF and CR LF", with_files(output=b"TYPE a = 4 BITS\ra = 5\nb = 6\r\n",
                                        answer=b"4\r\nA=5\rB=6\n"), four),
        ("a line of 256 characters", with_files(output=b"a" * 256 + b"\r\n"), three),
        ("an answer line of 256 characters", with_files(answer=b"A" * 256 + b"\r\n"), three),
        ("an integer expected", with_files(output=b"TYPE a = 4 BITS\r\n", answer=b"abc\r\n"), three),
        ("a partial verdict", with_files(output=b"TYPE a = 32 bits\r\nTYPE b = 4 bytes\r\n", answer=b"33\r\n4\r\n"),
         three),
        ("a partial verdict with a result file",
         with_files(output=b"TYPE a = 32 bits\r\nTYPE b = 4 bytes\r\n", answer=b"33\r\n4\r\n"), four),
        ("binary bytes shown as glyphs", with_files(output=bytes(range(1, 256)).replace(b"\n", b"").replace(
            b"\r", b"").replace(b"\x1a", b"") + b"\r\n"), three),
    ]


def bad_input(linux, windows, tally, jobs):
    def work(case):
        label, files, arguments = case
        results = ["result"] + [a for a in arguments[3:4] if a not in ("result", "")]
        names = [a for a in arguments if not a.isascii()]
        compare_without_terminal(label, files, arguments, linux, windows, tally, results=tuple(results), names=names)

    each(jobs, bad_input_cases(), work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True, help="the Linux checker")
    parser.add_argument("--windows", required=True, help="checker.exe")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--table", choices=["terminal", "dialogue", "plain", "bad"], action="append",
                        help="only these tables (default: all)")
    options = parser.parse_args()
    tables = options.table or ["terminal", "dialogue", "plain", "bad"]
    linux = os.path.abspath(options.linux)
    windows = os.path.abspath(options.windows)
    os.environ.setdefault("LC_ALL", "C.UTF-8")
    os.environ.pop("NO_COLOR", None)
    os.environ.setdefault("TERM", "xterm")
    tally = Tally()
    if "terminal" in tables:
        # Fewer at once: the keys are typed by the clock.
        golden_on_terminal(windows, tally, max(1, min(options.jobs, 4)))
    if "dialogue" in tables:
        dialogues(linux, windows, tally, max(1, min(options.jobs, 4)))
    if "plain" in tables:
        golden_without_terminal(linux, windows, tally, options.jobs)
    if "bad" in tables:
        bad_input(linux, windows, tally, options.jobs)
    for fault in sorted(tally.faults):
        print("DIFFERS " + fault)
    print("%d cases, %d differences" % (tally.cases, len(tally.faults)))
    return 1 if tally.faults else 0


if __name__ == "__main__":
    sys.exit(main())
