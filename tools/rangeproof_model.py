"""Independent model of the range-proof generators, for the tests.

Python integers on edwards25519 and pycryptodome's Keccak-256 (original
padding). Run with the system python (/usr/bin/python3), which carries
Cryptodome:

    rangeproof_model.py generator bulletproof_plus 5   -> hex of generator 5
    rangeproof_model.py transcript                     -> hex of the BP+ start

A generator is 8 times the curve map of Keccak(Keccak(H || domain ||
varint(index))), the map being the one the key images use.
"""
import sys

from Cryptodome.Hash import keccak

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
A = 486662
SQRTM1 = pow(2, (P - 1) // 4, P)

H_HEX = "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94"


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def sqrt(x):
    x %= P
    r = pow(x, (P + 3) // 8, P)
    if r * r % P != x:
        r = r * SQRTM1 % P
    assert r * r % P == x, "not a square"
    return r


FFFB1 = sqrt(-2 * A * (A + 2))
FFFB2 = sqrt(2 * A * (A + 2))
FFFB3 = sqrt(-SQRTM1 * A * (A + 2))
FFFB4 = sqrt(SQRTM1 * A * (A + 2))


def divpowm1(u, v):
    # u * v^3 * (u * v^7)^((p - 5) / 8): a square root of u / v when one exists
    return u * pow(v, 3, P) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P


def map_to_curve(s):
    """The 32 bytes as a field element (all 256 bits), mapped to (x, y)."""
    u = int.from_bytes(s, "little") % P
    v = 2 * u * u % P
    w = (v + 1) % P
    x = (w * w - 2 * A * A * u * u) % P
    X = divpowm1(w, x)
    x = X * X * x % P
    z = -A % P
    if (w - x) % P == 0:
        X = X * FFFB2 * u % P
        z = z * v % P
        sign = 0
    elif (w + x) % P == 0:
        X = X * FFFB1 * u % P
        z = z * v % P
        sign = 0
    else:
        x = x * SQRTM1 % P
        X = X * (FFFB3 if (w - x) % P != 0 else FFFB4) % P
        sign = 1
    if (X & 1) != sign:
        X = -X % P
    Z = (z + w) % P
    Y = (z - w) % P
    X = X * Z % P
    zinv = pow(Z, P - 2, P)
    return (X * zinv % P, Y * zinv % P)


def add(p1, p2):
    (x1, y1), (x2, y2) = p1, p2
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + x2 * y1) * pow(1 + t, P - 2, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P
    return (x3, y3)


def on_curve(pt):
    x, y = pt
    return (-x * x + y * y - 1 - D * x * x * y * y) % P == 0


def times8(pt):
    for _ in range(3):
        pt = add(pt, pt)
    return pt


def encode(pt):
    x, y = pt
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def hash_to_p3(k):
    point = map_to_curve(keccak256(k))
    assert on_curve(point)
    return times8(point)


def generator(domain, index):
    data = bytes.fromhex(H_HEX) + domain.encode() + varint(index)
    return encode(hash_to_p3(keccak256(data)))


def transcript_start():
    return encode(hash_to_p3(keccak256(b"bulletproof_plus_transcript")))


if __name__ == "__main__":
    if sys.argv[1] == "generator":
        print(generator(sys.argv[2], int(sys.argv[3])).hex())
    elif sys.argv[1] == "transcript":
        print(transcript_start().hex())
