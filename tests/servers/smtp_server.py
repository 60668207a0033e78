#!/usr/bin/python3
"""An aiosmtpd SMTP test server on loopback that delivers into a Maildir.

Options: implicit TLS (--cert/--key), AUTH LOGIN and PLAIN with one checked
user (--user/--password; then a login is required; --auth-only MECHANISM
offers just that one), --no-ehlo to refuse EHLO so the
client must fall back to HELO, --refuse-rcpt ADDRESS to refuse one recipient. Each delivered letter goes to MAILDIR/new (owned
like the Maildir, so a Dovecot serving it may take it); one line per letter
"MAIL FROM <tab> RCPT TO <tab> file" is appended to MAILDIR/../smtp.log.
Runs until terminated.
"""
import argparse
import mailbox
import os
import signal
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Deliver:
    def __init__(self, maildir, refused=None):
        self.refused = refused
        self.maildir = maildir
        os.makedirs(os.path.dirname(os.path.abspath(maildir)), exist_ok=True)
        self.box = mailbox.Maildir(maildir, factory=None, create=True)
        self.log = os.path.join(os.path.dirname(os.path.abspath(maildir)), "smtp.log")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.refused:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        key = self.box.add(envelope.original_content or envelope.content)
        path = os.path.join(self.maildir, "new", key)
        st = os.stat(self.maildir)
        os.chmod(path, 0o644)
        os.chown(path, st.st_uid, st.st_gid)
        with open(self.log, "a") as f:
            f.write("%s\t%s\t%s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos), path))
        return "250 OK"


class NoEhloSMTP(SMTP):
    async def smtp_EHLO(self, hostname):
        await self.push("502 5.5.2 EHLO not implemented")


class NoEhloController(Controller):
    def factory(self):
        return NoEhloSMTP(self.handler, **self.SMTP_kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--auth-only")
    parser.add_argument("--no-ehlo", action="store_true")
    parser.add_argument("--refuse-rcpt")
    args = parser.parse_args()
    # Plain-text AUTH is what the tests want to exercise.
    warnings.simplefilter("ignore")

    kwargs = {}
    if args.user is not None:
        def authenticate(server, session, envelope, mechanism, auth_data):
            ok = (mechanism in ("LOGIN", "PLAIN") and isinstance(auth_data, LoginPassword)
                  and auth_data.login == args.user.encode() and auth_data.password == args.password.encode())
            return AuthResult(success=ok, handled=False)
        kwargs.update(authenticator=authenticate, auth_required=True, auth_require_tls=False)
        if args.auth_only:
            kwargs["auth_exclude_mechanism"] = [m for m in ("LOGIN", "PLAIN") if m != args.auth_only]
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        kwargs["ssl_context"] = context

    cls = NoEhloController if args.no_ehlo else Controller
    controller = cls(Deliver(args.maildir, args.refuse_rcpt), hostname="127.0.0.1", port=args.port, **kwargs)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    print("ready", flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
