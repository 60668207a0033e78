"""A scripted FTP control-connection server for the tests' fault cases.

Sends a greeting, then answers each command whose verb has a --reply rule
with the rule's text; a command without a rule gets no answer at all (a
server that stops answering). Texts use the escapes \\r and \\n.

  --greeting TEXT        sent on connect (default "220 ready\\r\\n")
  --greeting-junk N      instead, N bytes of "x" without a line end
  --reply VERB=TEXT      answer for VERB (repeatable)
  --junk-reply VERB=N    answer VERB with "331 " and N bytes of "x", no line end
  --passive-stall        PASV opens a data port that accepts and then
                         neither reads nor sends; RETR and STOR get "150"
                         and nothing more
  --active-intruder      PORT is accepted; RETR first connects to the
                         client from 127.0.0.2 (a stranger), then from
                         127.0.0.1 with the data "genuine data"
  --drip-ms N            send the greeting and every reply one byte every
                         N ms, a server that answers but never finishes
"""
import argparse
import socket
import threading
import time

from loopback import serve_forever


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n").encode()


def send_from(source, port, data):
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(data)
        s.close()
    except OSError:
        pass


def stalled_listener():
    """A data port whose connection is accepted and then left alone."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def hold():
        data, _ = listener.accept()
        held.append(data)

    threading.Thread(target=hold, daemon=True).start()
    return listener


held = []


class Dripping:
    """A connection whose sends go out one byte at a time, slowly."""

    def __init__(self, conn, interval):
        self._conn = conn
        self._interval = interval

    def sendall(self, data):
        for i in range(len(data)):
            self._conn.sendall(data[i:i + 1])
            time.sleep(self._interval)

    def __getattr__(self, name):
        return getattr(self._conn, name)


def serve(conn, args, replies):
    data_port = 0
    if args.drip_ms:
        conn = Dripping(conn, args.drip_ms / 1000.0)
    try:
        if args.greeting_junk:
            conn.sendall(b"x" * args.greeting_junk)
        else:
            conn.sendall(unescape(args.greeting))
        f = conn.makefile("rb")
        while True:
            line = f.readline()
            if not line:
                break
            verb = line.split(b" ")[0].strip().upper().decode(errors="replace")
            if args.active_intruder and verb == "PORT":
                numbers = line.split(b" ", 1)[1].strip().split(b",")
                data_port = int(numbers[4]) * 256 + int(numbers[5])
                conn.sendall(b"200 PORT ok\r\n")
            elif args.active_intruder and verb == "RETR":
                conn.sendall(b"150 opening\r\n")
                send_from("127.0.0.2", data_port, b"stranger data")
                send_from("127.0.0.1", data_port, b"genuine data")
                conn.sendall(b"226 done\r\n")
            elif args.passive_stall and verb == "PASV":
                held.append(stalled_listener())
                port = held[-1].getsockname()[1]
                conn.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255))
            elif args.passive_stall and verb in ("RETR", "STOR"):
                conn.sendall(b"150 opening\r\n")
            elif verb in replies:
                conn.sendall(replies[verb])
            if verb == "QUIT":
                break
        # Keep a silent connection open until the client gives up.
        conn.recv(1)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--greeting", default="220 ready\\r\\n")
    p.add_argument("--greeting-junk", type=int, default=0)
    p.add_argument("--reply", action="append", default=[])
    p.add_argument("--junk-reply", action="append", default=[])
    p.add_argument("--active-intruder", action="store_true")
    p.add_argument("--passive-stall", action="store_true")
    p.add_argument("--drip-ms", type=int, default=0)
    args = p.parse_args()
    replies = {}
    for rule in args.reply:
        verb, _, text = rule.partition("=")
        replies[verb.upper()] = unescape(text)
    for rule in args.junk_reply:
        verb, _, size = rule.partition("=")
        replies[verb.upper()] = b"331 " + b"x" * int(size)
    serve_forever(args.port, serve, args, replies)


if __name__ == "__main__":
    main()
