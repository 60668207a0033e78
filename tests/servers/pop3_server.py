#!/usr/bin/python3
"""Runs Dovecot as a POP3 test server on loopback for one mailbox.

Writes its configuration under ROOT/dovecot, serves the Maildir ROOT/Maildir
for one user with a passwd-file password, on a plain port and optionally on an
implicit-TLS port, then becomes the Dovecot master process (exec), so stopping
this process stops the server. Its log is ROOT/dovecot/dovecot.log.
"""
import argparse
import grp
import os
import pwd
import shutil
import sys


def system_user(*names):
    for name in names:
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    sys.exit("pop3_server.py: none of the users %s exists" % (names,))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()

    dovecot = shutil.which("dovecot") or "/usr/sbin/dovecot"
    root = os.path.abspath(args.root)
    conf_dir = os.path.join(root, "dovecot")
    run_dir = os.path.join(conf_dir, "run")
    maildir = os.path.join(root, "Maildir")
    home = os.path.join(root, "home")
    for d in (conf_dir, run_dir, home, maildir,
              os.path.join(maildir, "new"), os.path.join(maildir, "cur"), os.path.join(maildir, "tmp")):
        os.makedirs(d, exist_ok=True)

    if os.geteuid() == 0:
        # Dovecot refuses to run logins or mail access as root.
        login_user = system_user("dovenull", "nobody").pw_name
        internal = system_user("dovecot", "nobody")
        mail_user = internal
        os.chmod(root, 0o755)
        for base, dirs, files in os.walk(root):
            if base.startswith(conf_dir):
                continue
            os.chown(base, mail_user.pw_uid, mail_user.pw_gid)
            for f in files:
                os.chown(os.path.join(base, f), mail_user.pw_uid, mail_user.pw_gid)
    else:
        me = pwd.getpwuid(os.geteuid())
        login_user = me.pw_name
        internal = me
        mail_user = me

    with open(os.path.join(conf_dir, "passwd"), "w") as f:
        f.write("%s:{PLAIN}%s::::::\n" % (args.user, args.password))

    tls = args.tls_port and args.cert and args.key
    lines = [
        "protocols = pop3",
        "base_dir = %s" % run_dir,
        "state_dir = %s" % os.path.join(run_dir, "state"),
        "instance_name = pop3test-%d" % args.port,
        "log_path = %s" % os.path.join(conf_dir, "dovecot.log"),
        "info_log_path = %s" % os.path.join(conf_dir, "dovecot.log"),
        "default_login_user = %s" % login_user,
        "default_internal_user = %s" % internal.pw_name,
        "default_internal_group = %s" % grp.getgrgid(internal.pw_gid).gr_name,
        "first_valid_uid = 1",
        "disable_plaintext_auth = no",
        "auth_mechanisms = plain",
        "auth_failure_delay = 0",
        "mail_location = maildir:%s" % maildir,
        "pop3_uidl_format = %08Xu%08Xv",
        "ssl = %s" % ("yes" if tls else "no"),
        "passdb {",
        "  driver = passwd-file",
        "  args = scheme=PLAIN username_format=%%u %s" % os.path.join(conf_dir, "passwd"),
        "}",
        "userdb {",
        "  driver = static",
        "  args = uid=%d gid=%d home=%s" % (mail_user.pw_uid, mail_user.pw_gid, home),
        "}",
        "service anvil {",
        "  chroot =",
        "}",
        "service pop3-login {",
        "  chroot =",
        "  inet_listener pop3 {",
        "    address = 127.0.0.1",
        "    port = %d" % args.port,
        "  }",
        "  inet_listener pop3s {",
        "    address = 127.0.0.1",
        "    port = %d" % (args.tls_port if tls else 0),
        "    ssl = yes" if tls else "",
        "  }",
        "}",
    ]
    if tls:
        lines += ["ssl_cert = <%s" % os.path.abspath(args.cert), "ssl_key = <%s" % os.path.abspath(args.key)]
    conf = os.path.join(conf_dir, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    sys.stdout.flush()
    os.execv(dovecot, [dovecot, "-F", "-c", conf])


if __name__ == "__main__":
    main()
