#!/usr/bin/python3
"""SMTP test peer on aiosmtpd: 127.0.0.1, a free port, optional STARTTLS and AUTH.

Prints "PORT <n>" once it listens. Every accepted mail is written to <dir>/<n>.json before
the server answers the DATA command: envelope, raw data and what Python's email parser reads.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parsed(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "type": part.get_content_type(),
            "filename": part.get_filename(),
            "cid": part.get("Content-ID"),
            "disposition": part.get_content_disposition(),
            "text": part.get_content() if part.get_content_maintype() == "text" else None,
            "b64": base64.b64encode(payload).decode(),
        })
    return {
        "content_type": msg.get_content_type(),
        "subject": str(msg.get("Subject", "")),
        "from": str(msg.get("From", "")),
        "to": str(msg.get("To", "")),
        "cc": str(msg.get("Cc", "")),
        "bcc": msg.get("Bcc"),
        "x_priority": msg.get("X-Priority"),
        "defects": len(msg.defects),
        "parts": parts,
    }


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        if self.folder is None:
            return "250 OK"
        data = envelope.original_content or envelope.content
        rec = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "authenticated": bool(session.authenticated),
            "auth_mech": getattr(session, "nv_mech", None),
            "data_b64": base64.b64encode(data).decode(),
            "parsed": parsed(data),
        }
        tmp = os.path.join(self.folder, "%04d.tmp" % self.count)
        with open(tmp, "w") as f:
            json.dump(rec, f)
        os.rename(tmp, os.path.join(self.folder, "%04d.json" % self.count))
        return "250 OK"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", help="where mails are recorded; without it they are discarded")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--auth", help="user:password")
    ap.add_argument("--reject-rcpt", help="recipient answered with 550")
    args = ap.parse_args()

    ctx = None
    if args.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        session.nv_mech = mechanism
        if not args.auth or not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user, pw = args.auth.split(":", 1)
        ok = auth_data.login.decode() == user and auth_data.password.decode() == pw
        return AuthResult(success=ok, handled=False)

    handler = Recorder(args.dir)
    if args.reject_rcpt:
        async def handle_RCPT(server, session, envelope, address, rcpt_options):
            if address == args.reject_rcpt:
                return "550 no such user"
            envelope.rcpt_tos.append(address)
            return "250 OK"
        handler.handle_RCPT = handle_RCPT

    def factory():
        return SMTP(handler, hostname="peer.test", tls_context=ctx, require_starttls=False,
                    authenticator=authenticator if args.auth else None,
                    auth_required=bool(args.auth), auth_require_tls=bool(ctx))

    async def run():
        server = await asyncio.get_running_loop().create_server(factory, "127.0.0.1", 0)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    try:
        asyncio.run(run())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
