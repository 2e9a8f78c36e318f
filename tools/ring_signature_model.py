#!/usr/bin/python3
"""An independent model of CLSAG and MLSAG ring-signature verification, for
comparison with the C++ implementation in the tests. The curve arithmetic is
plain Python integers on twisted Edwards coordinates; Keccak-256 (original
padding) comes from pycryptodome. Written for clarity rather than speed.
Like the verifiers it models, it does not test key images for the
prime-order subgroup.

Input on stdin, one signature per line, every field lower-case hex:
    message C_offset c1 I D n dest_0 mask_0 ... dest_{n-1} mask_{n-1} s_0 ... s_{n-1}
(n in decimal). Output, one line per signature: "valid" or "invalid".

With --mlsag each line is an MLSAG over a key matrix of cols columns of rows
keys, the first dsRows rows with key images:
    message cols rows dsRows cc II_0 ... II_{dsRows-1}
    pk[0][0] ... pk[0][rows-1] pk[1][0] ... ss[0][0] ... ss[cols-1][rows-1]
(the counts in decimal, the matrices column by column).

With --borromean each line is a Borromean range proof of a commitment:
    C ee Ci_0 ... Ci_63 s0_0 ... s0_63 s1_0 ... s1_63

Run with --self-check to test the curve arithmetic against libsodium
(python3-nacl); with --hash-to-point each input line is a 32-byte key and
the output its point Hp(key), hex encoded.
"""

import sys

from Cryptodome.Hash import keccak

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D_CURVE = (-121665 * pow(121666, P - 2, P)) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)
MONT_A = 486662


def inv(x):
    return pow(x, P - 2, P)


def keccak256(data):
    h = keccak.new(digest_bits=256)
    h.update(data)
    return h.digest()


def hash_to_scalar(data):
    return int.from_bytes(keccak256(data), "little") % L


# ------------------------------------------------------------------- points
# Extended coordinates (X, Y, Z, T) with x = X/Z, y = Y/Z, x*y = T/Z.

IDENTITY = (0, 1, 1, 0)


def point_add(p1, p2):
    x1, y1, z1, t1 = p1
    x2, y2, z2, t2 = p2
    a = (y1 - x1) * (y2 - x2) % P
    b = (y1 + x1) * (y2 + x2) % P
    c = 2 * D_CURVE * t1 * t2 % P
    d = 2 * z1 * z2 % P
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def point_neg(p1):
    x, y, z, t = p1
    return (-x % P, y, z, -t % P)


def scalar_mult(k, point):
    result = IDENTITY
    addend = point
    while k > 0:
        if k & 1:
            result = point_add(result, addend)
        addend = point_add(addend, addend)
        k >>= 1
    return result


def encode(point):
    x, y, z, _ = point
    zi = inv(z)
    x, y = x * zi % P, y * zi % P
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def field_sqrt(a):
    """A square root of a, or None."""
    r = pow(a, (P + 3) // 8, P)
    if r * r % P != a % P:
        r = r * SQRT_M1 % P
    if r * r % P != a % P:
        return None
    return r


def decode(data):
    """The point of a 32-byte encoding, or None. y must be below p; x = 0
    with the sign bit set is refused."""
    value = int.from_bytes(data, "little")
    y, sign = value & ((1 << 255) - 1), value >> 255
    if y >= P:
        return None
    x2 = (y * y - 1) * inv(D_CURVE * y * y + 1) % P
    x = field_sqrt(x2)
    if x is None or (x == 0 and sign):
        return None
    if (x & 1) != sign:
        x = P - x
    return (x, y, 1, x * y % P)


G = decode((4 * inv(5) % P).to_bytes(32, "little"))


def even_sqrt(a):
    r = field_sqrt(a % P)
    return r if r % 2 == 0 else P - r


# The map of a 32-byte hash onto the curve. The sign of the square-root
# constants does not matter: X is brought to the required parity at the end.
FFFB1 = even_sqrt(-2 * MONT_A * (MONT_A + 2))
FFFB2 = even_sqrt(2 * MONT_A * (MONT_A + 2))
FFFB3 = even_sqrt(-SQRT_M1 * MONT_A * (MONT_A + 2))
FFFB4 = even_sqrt(SQRT_M1 * MONT_A * (MONT_A + 2))


def map_to_curve(data):
    u = int.from_bytes(data, "little") % P
    v = 2 * u * u % P
    w = (v + 1) % P
    x = (w * w - MONT_A * MONT_A * v) % P
    # the square-root candidate of w / x
    X = w * pow(x, 3, P) * pow(w * pow(x, 7, P), (P - 5) // 8, P) % P
    x = X * X * x % P
    z = -MONT_A % P
    if (w - x) % P == 0:
        X, z, sign = X * FFFB2 * u % P, z * v % P, 0
    elif (w + x) % P == 0:
        X, z, sign = X * FFFB1 * u % P, z * v % P, 0
    else:
        x = x * SQRT_M1 % P
        X = X * (FFFB3 if (w - x) % P != 0 else FFFB4) % P
        sign = 1
    if (X & 1) != sign:
        X = -X % P
    Zp, Yp = (z + w) % P, (z - w) % P
    Xp = X * Zp % P
    # projective (Xp : Yp : Zp) to extended
    return (Xp * Zp % P, Yp * Zp % P, Zp * Zp % P, Xp * Yp % P)


def hash_to_point(key):
    return scalar_mult(8, map_to_curve(keccak256(key)))


# ------------------------------------------------------------------- CLSAG

def domain(text):
    return text.encode() + bytes(32 - len(text))


def verify(message, c_offset, c1, key_image, d, ring, s):
    n = len(ring)
    if n == 0 or len(s) != n:
        return False
    if any(int.from_bytes(x, "little") >= L for x in s) or int.from_bytes(c1, "little") >= L:
        return False
    identity = encode(IDENTITY)
    if key_image == identity:
        return False
    image_point, c_offset_point, d_point = decode(key_image), decode(c_offset), decode(d)
    if image_point is None or c_offset_point is None or d_point is None:
        return False
    d8 = scalar_mult(8, d_point)
    if encode(d8) == identity:
        return False
    members = [(decode(dest), decode(mask)) for dest, mask in ring]
    if any(p is None or c is None for p, c in members):
        return False

    ring_bytes = b"".join(dest for dest, _ in ring) + b"".join(mask for _, mask in ring)
    agg_tail = ring_bytes + key_image + d + c_offset
    mu_p = hash_to_scalar(domain("CLSAG_agg_0") + agg_tail)
    mu_c = hash_to_scalar(domain("CLSAG_agg_1") + agg_tail)
    round_head = domain("CLSAG_round") + ring_bytes + c_offset + message

    c = int.from_bytes(c1, "little")
    minus_offset = point_neg(c_offset_point)
    for i in range(n):
        si = int.from_bytes(s[i], "little")
        dest, mask = ring[i]
        p_point, c_point = members[i]
        c_p, c_c = mu_p * c % L, mu_c * c % L
        c_diff = point_add(c_point, minus_offset)
        l_point = point_add(point_add(scalar_mult(si, G), scalar_mult(c_p, p_point)), scalar_mult(c_c, c_diff))
        r_point = point_add(point_add(scalar_mult(si, hash_to_point(dest)), scalar_mult(c_p, image_point)),
                            scalar_mult(c_c, d8))
        c = hash_to_scalar(round_head + encode(l_point) + encode(r_point))
        if c == 0:
            return False
    return c == int.from_bytes(c1, "little")


# ------------------------------------------------------------------- MLSAG

def verify_mlsag(message, pk, cc, images, ss, ds_rows):
    """The hashed list of a column is the message, then (key, L, R) for each
    key-image row and (key, L) for every other row."""
    cols, rows = len(pk), len(pk[0])
    if cols < 2 or rows < 1 or len(images) != ds_rows or ds_rows > rows:
        return False
    if any(int.from_bytes(x, "little") >= L for column in ss for x in column):
        return False
    if int.from_bytes(cc, "little") >= L:
        return False
    identity = encode(IDENTITY)
    image_points = []
    for image in images:
        if image == identity:
            return False
        point = decode(image)
        if point is None:
            return False
        image_points.append(point)
    keys = [[decode(k) for k in column] for column in pk]
    if any(k is None for column in keys for k in column):
        return False

    c = int.from_bytes(cc, "little")
    for i in range(cols):
        data = message
        for j in range(rows):
            s = int.from_bytes(ss[i][j], "little")
            l_point = point_add(scalar_mult(s, G), scalar_mult(c, keys[i][j]))
            data += pk[i][j] + encode(l_point)
            if j < ds_rows:
                r_point = point_add(scalar_mult(s, hash_to_point(pk[i][j])), scalar_mult(c, image_points[j]))
                data += encode(r_point)
        c = hash_to_scalar(data)
        if c == 0:
            return False
    return c == int.from_bytes(cc, "little")


def parse_mlsag_line(line):
    f = line.split()
    b = bytes.fromhex
    message = b(f[0])
    cols, rows, ds_rows = int(f[1]), int(f[2]), int(f[3])
    cc = b(f[4])
    pos = 5
    images = [b(x) for x in f[pos:pos + ds_rows]]
    pos += ds_rows
    pk = [[b(f[pos + i * rows + j]) for j in range(rows)] for i in range(cols)]
    pos += cols * rows
    ss = [[b(f[pos + i * rows + j]) for j in range(rows)] for i in range(cols)]
    return message, pk, cc, images, ss, ds_rows


# --------------------------------------------------------------- Borromean

def verify_borromean(commitment, ee, ci, s0, s1):
    """Ring i is {Ci[i], Ci[i] - 2^i*H}; the bit commitments must sum to
    the commitment. The curve work is libsodium's (python3-nacl): every
    point here lies in the prime-order subgroup, which its operations
    require."""
    import nacl.bindings as nb
    h = bytes.fromhex("8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94")
    try:
        total = ci[0]
        for p in ci[1:]:
            total = nb.crypto_core_ed25519_add(total, p)
        if total != commitment:
            return False
        lv = b""
        for i in range(64):
            p2 = nb.crypto_core_ed25519_sub(ci[i], nb.crypto_scalarmult_ed25519_noclamp((2**i).to_bytes(32, "little"), h))
            ll = nb.crypto_core_ed25519_add(nb.crypto_scalarmult_ed25519_noclamp(ee, ci[i]),
                                            nb.crypto_scalarmult_ed25519_base_noclamp(s0[i]))
            c = hash_to_scalar(ll).to_bytes(32, "little")
            lv += nb.crypto_core_ed25519_add(nb.crypto_scalarmult_ed25519_noclamp(c, p2),
                                             nb.crypto_scalarmult_ed25519_base_noclamp(s1[i]))
        return hash_to_scalar(lv) == int.from_bytes(ee, "little")
    except Exception:
        return False


def parse_borromean_line(line):
    f = [bytes.fromhex(x) for x in line.split()]
    return f[0], f[1], f[2:66], f[66:130], f[130:194]


def parse_line(line):
    f = line.split()
    b = bytes.fromhex
    message, c_offset, c1, key_image, d = (b(x) for x in f[:5])
    n = int(f[5])
    ring = [(b(f[6 + 2 * i]), b(f[7 + 2 * i])) for i in range(n)]
    s = [b(x) for x in f[6 + 2 * n:]]
    return message, c_offset, c1, key_image, d, ring, s


def self_check():
    import os
    import nacl.bindings as nb
    for _ in range(20):
        k = int.from_bytes(os.urandom(32), "little") % L
        kb = k.to_bytes(32, "little")
        assert encode(scalar_mult(k, G)) == nb.crypto_scalarmult_ed25519_base_noclamp(kb)
        q = nb.crypto_scalarmult_ed25519_base_noclamp(os.urandom(31) + b"\0")
        assert encode(point_add(decode(q), scalar_mult(k, G))) == \
            nb.crypto_core_ed25519_add(q, nb.crypto_scalarmult_ed25519_base_noclamp(kb))
        h = hash_to_point(os.urandom(32))
        assert nb.crypto_core_ed25519_is_valid_point(encode(h))
    print("ok")


def main():
    if "--self-check" in sys.argv:
        self_check()
        return
    if "--hash-to-point" in sys.argv:
        for line in sys.stdin:
            if line.strip():
                print(encode(hash_to_point(bytes.fromhex(line.strip()))).hex())
        return
    if "--borromean" in sys.argv:
        for line in sys.stdin:
            if line.strip():
                print("valid" if verify_borromean(*parse_borromean_line(line)) else "invalid")
        return
    if "--mlsag" in sys.argv:
        for line in sys.stdin:
            if line.strip():
                print("valid" if verify_mlsag(*parse_mlsag_line(line)) else "invalid")
        return
    for line in sys.stdin:
        if line.strip():
            print("valid" if verify(*parse_line(line)) else "invalid")


if __name__ == "__main__":
    main()
