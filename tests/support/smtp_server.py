"""The suite's SMTP server: aiosmtpd on three free 127.0.0.1 ports.

- plain: STARTTLS offered, AUTH (PLAIN, LOGIN, XOAUTH2) only after STARTTLS;
- implicit TLS with the trusted test certificate;
- implicit TLS with a certificate from a CA that nobody trusts.

AUTH also accepts the user/password pairs of the JSON file auth-users in the spool directory
(written by the tests, read at each AUTH). A recipient whose address starts with "refused-" is
refused with 550.

Every accepted message is stored in the spool directory as <n>.eml (the DATA bytes) and <n>.json
(envelope and session facts), the JSON renamed into place last, before the server answers DATA.
Prints "READY <plain> <tls> <untrusted>" once all three listen; stops on SIGTERM.
Run with /usr/bin/python3: Debian's aiosmtpd imports only there.
"""

import argparse
import base64
import itertools
import json
import logging
import os
import signal
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


class Handler:
    def __init__(self, spool, user, token):
        self.spool = spool
        self.user = user
        self.token = token
        self.counter = itertools.count(1)
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused-"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            number = next(self.counter)
        base = os.path.join(self.spool, "%06d" % number)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".eml.tmp", base + ".eml")
        login = session.auth_data.login if session.auth_data else None
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "login": login.decode() if isinstance(login, bytes) else (login or ""),
            # session.ssl is only set by STARTTLS; implicit TLS shows on the transport.
            "tls": session.ssl is not None
            or server.transport.get_extra_info("ssl_object") is not None,
        }
        with open(base + ".json.tmp", "w") as f:
            json.dump(record, f)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 2.0.0 OK queued as %d" % number

    async def auth_XOAUTH2(self, server, args):
        # handled=False: aiosmtpd then answers 535 itself.
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        try:
            response = base64.b64decode(args[1], validate=True)
        except Exception:
            return AuthResult(success=False, handled=False)
        want = ("user=%s\x01auth=Bearer %s\x01\x01" % (self.user, self.token)).encode()
        if response == want:
            return AuthResult(success=True, auth_data=LoginPassword(self.user.encode(), b""))
        # As the big providers do: an error challenge the client must answer before the 535.
        await server.challenge_auth(b'{"status":"401","schemes":"bearer"}')
        return AuthResult(success=False, handled=False)


def main():
    # aiosmtpd 1.4 warns about its own deprecated attributes on every AUTH.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    for name in ("spool", "cert", "key", "untrusted-cert", "untrusted-key", "user", "password",
                 "token"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    def known_users():
        users = {args.user: args.password}
        try:
            with open(os.path.join(args.spool, "auth-users")) as f:
                users.update(json.load(f))
        except FileNotFoundError:
            pass
        return users

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = False
        if isinstance(auth_data, LoginPassword):
            want = known_users().get(auth_data.login.decode(errors="replace"))
            ok = want is not None and auth_data.password == want.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    handler = Handler(args.spool, args.user, args.token)
    trusted = server_context(args.cert, args.key)
    untrusted = server_context(args.untrusted_cert, args.untrusted_key)
    common = dict(hostname="127.0.0.1", authenticator=authenticator,
                  server_hostname="smtp.test")
    controllers = [
        Controller(handler, port=free_port(), tls_context=trusted, auth_require_tls=True,
                   **common),
        Controller(handler, port=free_port(), ssl_context=trusted, auth_require_tls=False,
                   **common),
        Controller(handler, port=free_port(), ssl_context=untrusted, auth_require_tls=False,
                   **common),
    ]
    for controller in controllers:
        controller.start()
    print("READY " + " ".join(str(c.port) for c in controllers), flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    for controller in controllers:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
