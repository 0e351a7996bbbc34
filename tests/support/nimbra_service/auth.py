"""Request authentication of the service.

Client requests carry "X-Client-ID" and "X-API-Key": the key is HKDF-SHA256 (RFC 5869) of the
shared API secret, salted with the build's salt, expanded with "<client id>:<window>" where the
window is the Unix time divided by 10800. Only the current window is accepted.

Team requests carry "Authorization: Bearer <token>"; the token names one member of one team.
"""

import hashlib
import hmac
import re
import time

WINDOW_SECONDS = 10800
_UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def hkdf_extract(salt: bytes, key_material: bytes) -> bytes:
    return hmac.new(salt, key_material, hashlib.sha256).digest()


def hkdf_expand(prk: bytes, info: bytes, length: int = 32) -> bytes:
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


class ClientKeys:
    """Derives and checks the per-client, per-window API keys."""

    def __init__(self, secret: str, salt: str):
        self._prk = hkdf_extract(salt.encode(), secret.encode())

    def key_for(self, client_id: str, window: int) -> str:
        return hkdf_expand(self._prk, f"{client_id}:{window}".encode()).hex()

    def check(self, client_id: str, api_key: str, now: float | None = None) -> str | None:
        """None when the request is signed for this client in the current window, else why not."""
        if not client_id or not _UUID4.match(client_id):
            return "missing or malformed client id"
        window = int((time.time() if now is None else now) // WINDOW_SECONDS)
        if not hmac.compare_digest(self.key_for(client_id, window), api_key or ""):
            return "invalid API key"
        return None


def bearer_token(header: str | None) -> str | None:
    if not header or not header.startswith("Bearer "):
        return None
    return header[len("Bearer "):].strip() or None
