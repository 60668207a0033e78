#!/usr/bin/python3
"""A POP3 server for fault tests: serves the files of a folder (sorted by name,
numbered from 1) and misbehaves on request.

--fail-top N / --fail-retr N  answer "-ERR" to TOP / RETR of message N
--drop-retr N                 send half of message N on RETR, then hang up
--endless-retr N              answer RETR of message N with its headers and
                              a body that never ends (LIST gives no size)
--trickle-retr N              send message N on RETR at 100 bytes a second
--old-tls CERT KEY            speak TLS 1.0 / 1.1 only, from the first byte
--hang                        accept connections and never say a word
Every command received is appended to --log (the PASS argument masked);
DELE marks are applied (the files removed) at QUIT only, as POP3 requires.
"""
import argparse
import os
import socket
import ssl
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--fail-top", type=int, default=0)
    parser.add_argument("--fail-retr", type=int, default=0)
    parser.add_argument("--drop-retr", type=int, default=0)
    parser.add_argument("--endless-retr", type=int, default=0)
    parser.add_argument("--trickle-retr", type=int, default=0)
    parser.add_argument("--old-tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--hang", action="store_true")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(5)
    context = None
    if args.old_tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.load_cert_chain(*args.old_tls)
    while True:
        conn, _ = listener.accept()
        if args.hang:
            time.sleep(3600)
        try:
            if context:
                conn = context.wrap_socket(conn, server_side=True)
            serve(conn, args)
        except (ConnectionError, BrokenPipeError, ssl.SSLError):
            pass
        finally:
            conn.close()


def serve(conn, args):
    names = sorted(os.listdir(args.folder))
    letters = []
    for name in names:
        with open(os.path.join(args.folder, name), "rb") as f:
            letters.append(f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
    deleted = set()
    reader = conn.makefile("rb")

    def send(data):
        conn.sendall(data)

    def multiline(data):
        lines = data.split(b"\r\n")
        if lines and lines[-1] == b"":
            lines.pop()
        out = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)
        send(b"+OK\r\n" + out + b".\r\n")

    send(b"+OK faulty POP3 ready\r\n")
    while True:
        line = reader.readline()
        if not line:
            return
        command = line.strip()
        parts = command.split(b" ")
        verb = parts[0].upper()
        shown = b"PASS ***" if verb == b"PASS" else command
        with open(args.log, "ab") as log:
            log.write(shown + b"\n")
        number = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        if verb in (b"USER", b"PASS", b"NOOP"):
            send(b"+OK\r\n")
        elif verb == b"STAT":
            send(b"+OK %d %d\r\n" % (len(letters), sum(len(l) for l in letters)))
        elif verb == b"TOP":
            if number == args.fail_top or not 1 <= number <= len(letters):
                send(b"-ERR no such message\r\n")
            else:
                multiline(letters[number - 1].split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n")
        elif verb == b"LIST" and number and number != args.endless_retr:
            if 1 <= number <= len(letters):
                send(b"+OK %d %d\r\n" % (number, len(letters[number - 1])))
            else:
                send(b"-ERR no such message\r\n")
        elif verb == b"RETR" and number and number == args.endless_retr:
            send(b"+OK\r\n" + letters[number - 1].split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n")
            line = b"A" * 998 + b"\r\n"
            while True:
                send(line * 1024)
        elif verb == b"RETR":
            if number == args.fail_retr or not 1 <= number <= len(letters):
                send(b"-ERR no such message\r\n")
            elif number == args.trickle_retr:
                data = letters[number - 1]
                send(b"+OK\r\n")
                for i in range(0, len(data), 10):
                    send(data[i:i + 10])
                    time.sleep(0.1)
                send(b".\r\n")
            elif number == args.drop_retr:
                data = letters[number - 1]
                send(b"+OK\r\n" + data[: len(data) // 2])
                conn.shutdown(socket.SHUT_RDWR)
                return
            else:
                multiline(letters[number - 1])
        elif verb == b"DELE":
            deleted.add(number)
            send(b"+OK\r\n")
        elif verb == b"QUIT":
            for n in deleted:
                if 1 <= n <= len(names):
                    os.remove(os.path.join(args.folder, names[n - 1]))
            send(b"+OK bye\r\n")
            return
        else:
            send(b"-ERR unknown command\r\n")


if __name__ == "__main__":
    main()
