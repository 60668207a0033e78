"""An FTP server for the end of uploads, with or without explicit TLS.

Takes the login (any user and password), AUTH TLS, PBSZ, PROT, TYPE, FEAT,
EPSV, PASV, PORT, STOR and QUIT; stores each upload in the root folder and
answers it as vsftpd does: "226" when the data connection ended cleanly (the
TLS closing alert or, on a plain connection, the end of the stream), "426"
when it was reset or broken. The TLS side of the data connection runs over
memory buffers, so that the script decides when its records leave:

  --root DIR             where uploads are stored
  --cert FILE --key FILE the server certificate and key (needed for AUTH TLS)
  --ticket-delay-ms N    the TLS session tickets of a data connection, due
                         right after its handshake, are held back N ms and
                         nothing is read meanwhile: a server that is slow at
                         the worst moment
  --receive-buffer N     SO_RCVBUF of the data connections (bytes)
  --never-close          after an upload the data connection is kept open
                         (no closing alert, no end of stream)
  --no-final-reply       with --never-close: no reply after the upload either
"""
import argparse
import os
import socket
import ssl
import time

from loopback import serve_forever

held = []


def data_listener(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.receive_buffer:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.receive_buffer)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    return listener


def connect_to(address, args):
    conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.receive_buffer:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.receive_buffer)
    conn.connect(address)
    return conn


class TlsOverSocket:
    """The server side of TLS over a socket, through memory buffers."""

    def __init__(self, conn, context):
        self.conn = conn
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def send_pending(self):
        pending = self.outgoing.read()
        if pending:
            self.conn.sendall(pending)

    def fill(self):
        chunk = self.conn.recv(65536)
        if chunk:
            self.incoming.write(chunk)
        else:
            self.incoming.write_eof()
        return bool(chunk)

    def handshake(self, ticket_delay):
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.send_pending()
                if not self.fill():
                    raise ConnectionError("end of stream in the handshake")
        # What is left now are the session tickets that follow the handshake.
        if ticket_delay:
            time.sleep(ticket_delay)
        self.send_pending()

    def read_all(self):
        """The upload; True when it ended with the closing alert."""
        received = bytearray()
        while True:
            try:
                chunk = self.tls.read(65536)
            except ssl.SSLWantReadError:
                try:
                    more = self.fill()
                except OSError:
                    more = False
                if not more:
                    return bytes(received), False
                continue
            except ssl.SSLZeroReturnError:
                return bytes(received), True
            if not chunk:
                return bytes(received), True
            received += chunk

    def close_notify(self):
        try:
            self.tls.unwrap()
        except (ssl.SSLWantReadError, ssl.SSLError):
            pass
        self.send_pending()


def receive_upload(conn, tls_context, args):
    """The file and whether its connection ended cleanly."""
    if tls_context is None:
        received = bytearray()
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return bytes(received), True
                received += chunk
        except OSError:
            return bytes(received), False
    tls = TlsOverSocket(conn, tls_context)
    try:
        tls.handshake(args.ticket_delay_ms / 1000.0)
        data, clean = tls.read_all()
        if clean and not args.never_close:
            tls.close_notify()
        return data, clean
    except (OSError, ssl.SSLError):
        return b"", False


def serve(conn, args, context):
    control = conn
    reader = control.makefile("rb")
    protected = False
    data_port_listener = None
    active_address = None

    def reply(text):
        control.sendall(text.encode() + b"\r\n")

    try:
        reply("220 ready")
        while True:
            line = reader.readline()
            if not line:
                break
            verb, _, argument = line.decode(errors="replace").strip().partition(" ")
            verb = verb.upper()
            if verb == "AUTH" and context is not None:
                reply("234 Proceed with negotiation.")
                control = context.wrap_socket(conn, server_side=True)
                reader = control.makefile("rb")
            elif verb == "USER":
                reply("331 Please specify the password.")
            elif verb == "PASS":
                reply("230 Login successful.")
            elif verb == "PBSZ":
                reply("200 PBSZ set to 0.")
            elif verb == "PROT":
                protected = argument.upper() == "P"
                reply("200 PROT now %s." % ("Private" if protected else "Clear"))
            elif verb == "TYPE":
                reply("200 Switching to Binary mode.")
            elif verb == "FEAT":
                control.sendall(b"211-Features:\r\n EPSV\r\n PASV\r\n211 End\r\n")
            elif verb in ("EPSV", "PASV"):
                data_port_listener = data_listener(args)
                port = data_port_listener.getsockname()[1]
                if verb == "EPSV":
                    reply("229 Entering Extended Passive Mode (|||%d|)" % port)
                else:
                    reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
            elif verb == "PORT":
                numbers = argument.split(",")
                active_address = (".".join(numbers[:4]), int(numbers[4]) * 256 + int(numbers[5]))
                reply("200 PORT command successful.")
            elif verb == "STOR":
                reply("150 Ok to send data.")
                if data_port_listener is not None:
                    data, _ = data_port_listener.accept()
                    data_port_listener.close()
                    data_port_listener = None
                else:
                    data = connect_to(active_address, args)
                upload, clean = receive_upload(data, context if protected else None, args)
                name = os.path.basename(argument)
                with open(os.path.join(args.root, name), "wb") as f:
                    f.write(upload)
                if args.never_close:
                    held.append(data)
                    if args.no_final_reply:
                        continue
                else:
                    data.close()
                reply("226 Transfer complete." if clean else "426 Failure reading network stream.")
            elif verb == "QUIT":
                reply("221 Goodbye.")
                break
            else:
                reply("502 Command not implemented.")
    except (OSError, ssl.SSLError):
        pass
    finally:
        control.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--ticket-delay-ms", type=int, default=0)
    p.add_argument("--receive-buffer", type=int, default=0)
    p.add_argument("--never-close", action="store_true")
    p.add_argument("--no-final-reply", action="store_true")
    args = p.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
    serve_forever(args.port, serve, args, context)


if __name__ == "__main__":
    main()
