#!/usr/bin/python3
"""A plain model of the memory-hard slow hash, for comparison with the C++
implementation in the tests: Keccak-f, AES rounds, the scratchpad walk of
every variant and the variant-4 random program, with BLAKE-256 only where the
program generator needs it. Written for clarity first; where a step runs
millions of times it takes a faster form of the same definition (eight AES
blocks per round as byte translations and integer arithmetic, the walk on
64-bit words, the random program turned into straight-line Python), and
--self-check compares each such form with the plain one.

Input on stdin, one case per line: "<variant> <height> <hex data>"; with
"--jobs N" the cases run in N processes.
Output, one line per case: the 200-byte state after the final permutation, as
hex. The test applies the finalizer the state's first byte selects.

Run with --self-check to test the Keccak and BLAKE-256 pieces against
pycryptodome and a published BLAKE-256 digest, and the fast forms against
the plain ones.
"""

import math
import struct
import sys
from operator import itemgetter

MASK64 = (1 << 64) - 1
MASK32 = (1 << 32) - 1

# ---------------------------------------------------------------- Keccak-f[1600]

RC = [
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
]


def _rotation_offsets():
    rot = [[0] * 5 for _ in range(5)]
    x, y = 1, 0
    for t in range(24):
        rot[x][y] = ((t + 1) * (t + 2) // 2) % 64
        x, y = y, (2 * x + 3 * y) % 5
    return rot


ROT = _rotation_offsets()


def rotl64(v, n):
    n %= 64
    return ((v << n) | (v >> (64 - n))) & MASK64 if n else v


def keccak_f(lanes):
    a = [[lanes[x + 5 * y] for y in range(5)] for x in range(5)]
    for rnd in range(24):
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ rotl64(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = rotl64(a[x][y], ROT[x][y])
        a = [[b[x][y] ^ ((~b[(x + 1) % 5][y]) & b[(x + 2) % 5][y]) for y in range(5)] for x in range(5)]
        a[0][0] ^= RC[rnd]
    return [a[i % 5][i // 5] for i in range(25)]


def state_to_bytes(lanes):
    return b"".join(struct.pack("<Q", v) for v in lanes)


def bytes_to_state(b):
    return list(struct.unpack("<25Q", b))


def keccak_full_state(data):
    """Absorb at rate 136 with the original 0x01 ... 0x80 padding; keep all
    200 bytes."""
    rate = 136
    padded = bytearray(data)
    padded.append(0x01)
    while len(padded) % rate:
        padded.append(0)
    padded[-1] |= 0x80
    lanes = [0] * 25
    for off in range(0, len(padded), rate):
        block = struct.unpack("<17Q", bytes(padded[off:off + rate]))
        for i in range(17):
            lanes[i] ^= block[i]
        lanes = keccak_f(lanes)
    return state_to_bytes(lanes)

# ------------------------------------------------------------------------- AES


def gf_mul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1
        b >>= 1
    return r


def make_sbox():
    inv = [0] * 256
    for a in range(1, 256):
        for b in range(1, 256):
            if gf_mul(a, b) == 1:
                inv[a] = b
                break
    box = []
    for a in range(256):
        b = inv[a]
        s = b
        for k in range(1, 5):
            s ^= ((b << k) | (b >> (8 - k))) & 0xFF
        box.append(s ^ 0x63)
    return box


SBOX = make_sbox()


def aes_round(block, key):
    """SubBytes, ShiftRows, MixColumns, then XOR of the round key; blocks are
    16 bytes, column by column."""
    s = [SBOX[v] for v in block]
    t = [s[4 * ((c + r) % 4) + r] for c in range(4) for r in range(4)]
    out = bytearray(16)
    for c in range(4):
        a0, a1, a2, a3 = t[4 * c:4 * c + 4]
        out[4 * c + 0] = gf_mul(a0, 2) ^ gf_mul(a1, 3) ^ a2 ^ a3
        out[4 * c + 1] = a0 ^ gf_mul(a1, 2) ^ gf_mul(a2, 3) ^ a3
        out[4 * c + 2] = a0 ^ a1 ^ gf_mul(a2, 2) ^ gf_mul(a3, 3)
        out[4 * c + 3] = gf_mul(a0, 3) ^ a1 ^ a2 ^ gf_mul(a3, 2)
    return bytes(o ^ k for o, k in zip(out, key))


def aes256_round_keys(key):
    """The first ten round keys of the FIPS-197 AES-256 key schedule."""
    words = [list(key[4 * i:4 * i + 4]) for i in range(8)]
    rcon = 1
    for i in range(8, 40):
        temp = list(words[i - 1])
        if i % 8 == 0:
            temp = temp[1:] + temp[:1]
            temp = [SBOX[v] for v in temp]
            temp[0] ^= rcon
            rcon = gf_mul(rcon, 2)
        elif i % 8 == 4:
            temp = [SBOX[v] for v in temp]
        words.append([a ^ b for a, b in zip(words[i - 8], temp)])
    return [bytes(sum(words[4 * r:4 * r + 4], [])) for r in range(10)]


# The walk encrypts one block per step, a single round: as table lookups on
# the block's 32-bit little-endian column words, the same function as
# aes_round.
def make_tables():
    t0 = []
    for x in range(256):
        s = SBOX[x]
        t0.append(gf_mul(s, 2) | (s << 8) | (s << 16) | (gf_mul(s, 3) << 24))
    rot = lambda v, n: ((v << n) | (v >> (32 - n))) & MASK32
    return t0, [rot(v, 8) for v in t0], [rot(v, 16) for v in t0], [rot(v, 24) for v in t0]


T0, T1, T2, T3 = make_tables()


def aes_round64(lo, hi, k_lo, k_hi, T0=T0, T1=T1, T2=T2, T3=T3):
    """One round on a block and a key each held as two little-endian 64-bit
    words."""
    x0, x1, x2, x3 = lo & MASK32, lo >> 32, hi & MASK32, hi >> 32
    return ((T0[x0 & 255] ^ T1[(x1 >> 8) & 255] ^ T2[(x2 >> 16) & 255] ^ T3[x3 >> 24]) |
            (T0[x1 & 255] ^ T1[(x2 >> 8) & 255] ^ T2[(x3 >> 16) & 255] ^ T3[x0 >> 24]) << 32) ^ k_lo, \
           ((T0[x2 & 255] ^ T1[(x3 >> 8) & 255] ^ T2[(x0 >> 16) & 255] ^ T3[x1 >> 24]) |
            (T0[x3 & 255] ^ T1[(x0 >> 8) & 255] ^ T2[(x1 >> 16) & 255] ^ T3[x2 >> 24]) << 32) ^ k_hi


# Filling and folding the scratchpad encrypt eight blocks side by side, ten
# rounds per 128-byte step. There the round runs on all eight blocks at
# once in its textbook steps: ShiftRows as a byte permutation, SubBytes as a
# byte translation (with 2 * S(x) alongside for MixColumns), and MixColumns
# and AddRoundKey on the 128 bytes read as one little-endian integer, in
# which every 32-bit word is a column.
BLOCKS = 8
SHIFT_ROWS = itemgetter(*[16 * blk + 4 * ((c + r) % 4) + r for blk in range(BLOCKS) for c in range(4) for r in range(4)])
SUB_BYTES = bytes(SBOX)
SUB_BYTES_TIMES_2 = bytes(gf_mul(s, 2) for s in SBOX)


def every_column(word):
    return int.from_bytes(word * (4 * BLOCKS), "little")


LOW_16, HIGH_16 = every_column(b"\xff\xff\0\0"), every_column(b"\0\0\xff\xff")
LOW_24, HIGH_8 = every_column(b"\xff\xff\xff\0"), every_column(b"\0\0\0\xff")


def aes_rounds_8(text, keys):
    """One round per key on 128 bytes of eight blocks; each key is the round
    key repeated for the eight blocks, as an integer."""
    for k in keys:
        t = bytes(SHIFT_ROWS(text))
        s = int.from_bytes(t.translate(SUB_BYTES), "little")
        s2 = int.from_bytes(t.translate(SUB_BYTES_TIMES_2), "little")
        # Byte i of a column becomes 2 s_i ^ 3 s_(i+1) ^ s_(i+2) ^ s_(i+3),
        # that is s2_i ^ s_(i+2) ^ y_(i+1) with y = s2 ^ s ^ s_(+2) (indexes
        # mod 4 within the column).
        s_plus_2 = ((s >> 16) & LOW_16) | ((s << 16) & HIGH_16)
        y = s2 ^ s ^ s_plus_2
        y_plus_1 = ((y >> 8) & LOW_24) | ((y << 24) & HIGH_8)
        text = (s2 ^ s_plus_2 ^ y_plus_1 ^ k).to_bytes(16 * BLOCKS, "little")
    return text

# ------------------------------------------------------------------ BLAKE-256


BLAKE_C = [0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
           0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917]
BLAKE_SIGMA = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
    [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
    [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4],
    [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
    [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13],
    [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
    [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11],
    [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
    [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5],
    [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0],
]


def blake256(data):
    h = [0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19]
    bits = 8 * len(data)
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg[-1] |= 0x01
    msg += struct.pack(">Q", bits)
    rotr = lambda v, n: ((v >> n) | (v << (32 - n))) & MASK32
    for off in range(0, len(msg), 64):
        # The counter is the message bits up to the end of this block; a
        # block of padding alone counts 0.
        counted = min(bits, 8 * (off + 64))
        t = counted if counted > 8 * off else 0
        m = struct.unpack(">16I", bytes(msg[off:off + 64]))
        v = h[:] + BLAKE_C[:4] + [t & MASK32 ^ BLAKE_C[4], t & MASK32 ^ BLAKE_C[5],
                                  t >> 32 ^ BLAKE_C[6], t >> 32 ^ BLAKE_C[7]]
        for r in range(14):
            s = BLAKE_SIGMA[r % 10]
            for i, (a, b, c, d) in enumerate([(0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
                                              (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)]):
                x, y = s[2 * i], s[2 * i + 1]
                v[a] = (v[a] + v[b] + (m[x] ^ BLAKE_C[y])) & MASK32
                v[d] = rotr(v[d] ^ v[a], 16)
                v[c] = (v[c] + v[d]) & MASK32
                v[b] = rotr(v[b] ^ v[c], 12)
                v[a] = (v[a] + v[b] + (m[y] ^ BLAKE_C[x])) & MASK32
                v[d] = rotr(v[d] ^ v[a], 8)
                v[c] = (v[c] + v[d]) & MASK32
                v[b] = rotr(v[b] ^ v[c], 7)
        h = [h[i] ^ v[i] ^ v[i + 8] for i in range(8)]
    return struct.pack(">8I", *h)

# ---------------------------------------------------------- variant-4 program

MUL, ADD, SUB, ROR, ROL, XOR, RET = range(7)
LATENCY = {MUL: 3, ADD: 2, SUB: 1, ROR: 2, ROL: 2, XOR: 1}
ASIC_LATENCY = {MUL: 3, ADD: 1, SUB: 1, ROR: 1, ROL: 1, XOR: 1}
UNITS = {MUL: 1, ADD: 3, SUB: 3, ROR: 3, ROL: 3, XOR: 3}


def random_program(height):
    seed = bytearray(32)
    seed[0:8] = struct.pack("<Q", height)
    seed[20] = 0xDA
    src_state = {"buf": bytes(seed), "pos": 32}

    def take(n):
        if src_state["pos"] + n > 32:
            src_state["buf"] = blake256(src_state["buf"])
            src_state["pos"] = 0
        out = src_state["buf"][src_state["pos"]:src_state["pos"] + n]
        src_state["pos"] += n
        return out

    while True:
        latency = [0] * 9
        asic = [0] * 9
        hist = [0, 1, 2, 3] + [0xFFFFFF] * 5
        busy = [[False] * 3 for _ in range(46)]
        rotated = [False] * 4
        rotations = retries = iterations = 0
        r8_used = False
        code = []
        while min(latency[:4]) < 45 and retries < 64:
            iterations += 1
            if iterations > 256:
                break
            x = take(1)[0]
            low = x & 7
            if low <= 2:
                op = MUL
            elif low == 3:
                op = ADD
            elif low == 4:
                op = SUB
            elif low == 5:
                op = ROR if take(1)[0] < 0x80 else ROL
            else:
                op = XOR
            dst = (x >> 3) & 3
            src = x >> 5
            if op in (ADD, SUB, XOR) and src == dst:
                src = 8
            rot = op in (ROR, ROL)
            if rot and rotated[dst]:
                continue
            if op != MUL and (hist[dst] & 0xFFFF00) == (op << 8) + ((hist[src] & 0xFF) << 16):
                continue
            t = max(latency[dst], latency[src])
            unit = None
            while t < 45:
                for u in range(UNITS[op] - 1, -1, -1):
                    if busy[t][u] or (op == ADD and busy[t + 1][u]):
                        continue
                    if rot and t < rotations * LATENCY[op]:
                        continue
                    unit = u
                    break
                if unit is not None:
                    break
                t += 1
            if t > latency[dst] + 7:
                continue
            end = t + LATENCY[op]
            if end > 45:
                retries += 1
                continue
            if rot:
                rotations += 1
            busy[t][unit] = True
            if op == ADD:
                busy[t + 1][unit] = True
            latency[dst] = end
            asic[dst] = max(asic[dst], asic[src]) + ASIC_LATENCY[op]
            rotated[dst] = rot
            hist[dst] = len(code) + (op << 8) + ((hist[src] & 0xFF) << 16)
            const = 0
            if src == 8:
                r8_used = True
            if op == ADD:
                const = struct.unpack("<I", take(4))[0]
            code.append((op, dst, src, const))
            if len(code) >= 60:
                break
        prev = len(code)
        while len(code) < 70 and all(v < 45 for v in asic[:4]):
            lo = min(range(4), key=lambda i: (asic[i], i))
            hi = max(range(4), key=lambda i: (asic[i], -i))
            op = (ROR, MUL, MUL)[(len(code) - prev) % 3]
            code.append((op, lo, hi, 0))
            asic[lo] = asic[hi] + ASIC_LATENCY[op]
        if r8_used and 60 <= len(code) <= 70:
            return code


def run_program(code, r):
    """Runs the program on the nine registers r (a list), in place."""
    for op, dst, src, const in code:
        s = r[src]
        d = r[dst]
        if op == MUL:
            d = (d * s) & MASK32
        elif op == ADD:
            d = (d + s + const) & MASK32
        elif op == SUB:
            d = (d - s) & MASK32
        elif op == ROR:
            n = s % 32
            d = ((d >> n) | (d << (32 - n))) & MASK32 if n else d
        elif op == ROL:
            n = s % 32
            d = ((d << n) | (d >> (32 - n))) & MASK32 if n else d
        else:
            d ^= s
        r[dst] = d


def compile_program(code):
    """The same program as straight-line Python, one statement per
    instruction on nine local registers, for the half-million runs of a hash:
    program(r0, ..., r8) returns the four registers it writes. A rotation
    by zero keeps the value, as in run_program."""
    ops = {
        MUL: "{d} = ({d} * {s}) & 0xFFFFFFFF",
        ADD: "{d} = ({d} + {s} + {c}) & 0xFFFFFFFF",
        SUB: "{d} = ({d} - {s}) & 0xFFFFFFFF",
        ROR: "n = {s} & 31; {d} = (({d} >> n) | ({d} << (32 - n))) & 0xFFFFFFFF",
        ROL: "n = {s} & 31; {d} = (({d} << n) | ({d} >> (32 - n))) & 0xFFFFFFFF",
        XOR: "{d} ^= {s}",
    }
    lines = ["def program(r0, r1, r2, r3, r4, r5, r6, r7, r8):"]
    for op, dst, src, const in code:
        lines.append("    " + ops[op].format(d="r%d" % dst, s="r%d" % src, c=const))
    lines.append("    return r0, r1, r2, r3")
    scope = {}
    exec("\n".join(lines), scope)
    return scope["program"]


# ------------------------------------------------------------ the slow hash


def isqrt_step(v):
    """The double-precision square root of variant 2 with its correction."""
    x = float(v) + 18446744073709551616.0
    r = int(math.sqrt(x) * 2.0 - 8589934592.0)
    s = r >> 1
    e = r & 1
    r2 = (s * (s + e) + (r << 32)) & MASK64
    up = (r2 + (1 << 32)) & MASK64 < (v - s) & MASK64
    down = (r2 + e) & MASK64 > v
    return (r + int(up) - int(down)) & MASK64


# The scratchpad is 2 MiB of 16-byte blocks. The walk holds it as a list of
# 64-bit words, two per block: the block at byte offset `off` is
# pad[off >> 3] (low half) and pad[(off >> 3) + 1] (high half).
PAD_BYTES = 2 * 1024 * 1024
PAD_WORDS = PAD_BYTES // 8


def round_keys_8(key):
    return [int.from_bytes(k * BLOCKS, "little") for k in aes256_round_keys(key)]


def fill_scratchpad(state):
    """State bytes 64..191 (eight blocks) encrypted ten rounds at a time with
    the key of state bytes 0..31, written out 128 bytes per step."""
    keys = round_keys_8(bytes(state[0:32]))
    text = bytes(state[64:192])
    steps = []
    for _ in range(PAD_BYTES // 128):
        text = aes_rounds_8(text, keys)
        steps.append(text)
    return list(struct.unpack("<%dQ" % PAD_WORDS, b"".join(steps)))


def fold_scratchpad(state, pad):
    """The same 128 bytes, XORed with the scratchpad 128 bytes at a time and
    encrypted with the key of state bytes 32..63, back into the state."""
    keys = round_keys_8(bytes(state[32:64]))
    raw = struct.pack("<%dQ" % PAD_WORDS, *pad)
    text = bytes(state[64:192])
    for off in range(0, PAD_BYTES, 128):
        mixed = int.from_bytes(text, "little") ^ int.from_bytes(raw[off:off + 128], "little")
        text = aes_rounds_8(mixed.to_bytes(128, "little"), keys)
    state[64:192] = text


def shuffle(pad, i, a0, a1, b0, b1, p0, p1):
    """Variants 2 and up: the three other blocks of the 64-byte line of the
    block at word index i move round (each plus one of previous b, b and a);
    returns the XOR of their old values, which variant 4 mixes into c."""
    c10, c11 = pad[i ^ 2], pad[i ^ 3]
    c20, c21 = pad[i ^ 4], pad[i ^ 5]
    c30, c31 = pad[i ^ 6], pad[i ^ 7]
    pad[i ^ 2], pad[i ^ 3] = (c30 + p0) & MASK64, (c31 + p1) & MASK64
    pad[i ^ 4], pad[i ^ 5] = (c10 + b0) & MASK64, (c11 + b1) & MASK64
    pad[i ^ 6], pad[i ^ 7] = (c20 + a0) & MASK64, (c21 + a1) & MASK64
    return c10 ^ c20 ^ c30, c11 ^ c21 ^ c31


def slow_hash_state(data, variant, height):
    state = bytearray(keccak_full_state(data))
    v = 0 if variant <= 0 else 1 if variant == 1 else 2 if variant <= 3 else 4
    if v == 1:
        assert len(data) >= 43
    q = lambda off: struct.unpack_from("<Q", state, off)[0]

    pad = fill_scratchpad(state)

    # The walk: a, b, c, d and previous b are 16-byte values as pairs of
    # 64-bit words (x0 low, x1 high); j and k are word indexes of the pad.
    a0, a1 = q(0) ^ q(32), q(8) ^ q(40)
    b0, b1 = q(16) ^ q(48), q(24) ^ q(56)
    p0, p1 = (q(64) ^ q(80), q(72) ^ q(88)) if v >= 2 else (0, 0)
    div_result, sqrt_result = (q(96), q(104)) if v == 2 else (0, 0)
    tweak = q(192) ^ struct.unpack_from("<Q", bytes(data), 35)[0] if v == 1 else 0
    r0, r1, r2, r3 = struct.unpack_from("<4I", state, 96) if v == 4 else (0, 0, 0, 0)
    program = compile_program(random_program(height)) if v == 4 else None

    for _ in range(524288):
        j = (a0 & 0x1FFFF0) >> 3
        c0, c1 = aes_round64(pad[j], pad[j + 1], a0, a1)
        # The shuffles add a as it was before variant 4's program changes it.
        s0, s1 = a0, a1
        if v >= 2:
            x0, x1 = shuffle(pad, j, s0, s1, b0, b1, p0, p1)
            if v == 4:
                c0 ^= x0
                c1 ^= x1
        stored = b1 ^ c1
        if v == 1:
            t = (stored >> 24) & 0xFF
            idx = ((t >> 3) & 6) | (t & 1)
            t ^= (0x75310 >> (2 * idx)) & 0x30
            stored = (stored & ~(0xFF << 24)) | (t << 24)
        pad[j], pad[j + 1] = b0 ^ c0, stored

        k = (c0 & 0x1FFFF0) >> 3
        d0, d1 = pad[k], pad[k + 1]
        if v == 2:
            d0 ^= div_result ^ ((sqrt_result << 32) & MASK64)
            divisor = (((c0 & MASK32) + 2 * sqrt_result) & MASK32) | 0x80000001
            div_result = ((c1 // divisor) & MASK32) + (((c1 % divisor) << 32) & MASK64)
            div_result &= MASK64
            sqrt_result = isqrt_step((c0 + div_result) & MASK64)
        if v == 4:
            d0 ^= ((r0 + r1) & MASK32) | (((r2 + r3) & MASK32) << 32)
            r0, r1, r2, r3 = program(r0, r1, r2, r3, a0 & MASK32, a1 & MASK32, b0 & MASK32,
                                     p0 & MASK32, p1 & MASK32)
            a0 ^= r2 | (r3 << 32)
            a1 ^= r0 | (r1 << 32)

        product = c0 * d0
        hi, lo = product >> 64, product & MASK64
        if v == 2:
            pad[k ^ 2] ^= hi
            pad[k ^ 3] ^= lo
            hi ^= pad[k ^ 4]
            lo ^= pad[k ^ 5]
        if v >= 2:
            x0, x1 = shuffle(pad, k, s0, s1, b0, b1, p0, p1)
            if v == 4:
                c0 ^= x0
                c1 ^= x1

        a0, a1 = (a0 + hi) & MASK64, (a1 + lo) & MASK64
        pad[k], pad[k + 1] = a0, a1 ^ tweak
        a0 ^= d0
        a1 ^= d1
        p0, p1 = b0, b1
        b0, b1 = c0, c1

    fold_scratchpad(state, pad)
    return state_to_bytes(keccak_f(bytes_to_state(bytes(state))))


def self_check():
    from Cryptodome.Hash import keccak
    for n in (0, 1, 135, 136, 137, 300):
        data = bytes((7 * i + 3) & 255 for i in range(n))
        ours = keccak_full_state(data)[:32]
        ref = keccak.new(digest_bits=256, data=data).digest()
        assert ours == ref, "keccak differs at %d bytes" % n
    assert blake256(b"").hex() == "716f6e863f744b9ac22c97ec7b76ea5f5908bc5b2f67c61510bfc4751384ea7a"
    assert blake256(bytes(72)).hex() == "d419bad32d504fb7d44d460c42c5593fe544fa4c135dec31e21bd9abdcc22d41"
    # The third AES-256 round key of the FIPS-197 key expansion example.
    key = bytes.fromhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
    assert aes256_round_keys(key)[2].hex() == "9ba354118e6925afa51a8b5f2067fcde"
    # The table round against the byte-wise definition.
    for n in range(16):
        block = bytes((31 * n + 7 * i) & 255 for i in range(16))
        rkey = bytes((5 * n + 11 * i) & 255 for i in range(16))
        x = aes_round64(*struct.unpack("<2Q", block), *struct.unpack("<2Q", rkey))
        assert struct.pack("<2Q", *x) == aes_round(block, rkey)
    # Eight blocks at once, ten rounds, against the byte-wise round.
    keys = aes256_round_keys(bytes(range(100, 132)))
    blocks = [bytes((13 * n + 29 * i) & 255 for i in range(16)) for n in range(BLOCKS)]
    want = []
    for block in blocks:
        for k in keys:
            block = aes_round(block, k)
        want.append(block)
    assert aes_rounds_8(b"".join(blocks), round_keys_8(bytes(range(100, 132)))) == b"".join(want)
    # The compiled variant-4 program against the interpreted one.
    for height in (0, 1806260):
        code = random_program(height)
        program = compile_program(code)
        for n in range(64):
            regs = [(0x9E3779B9 * (9 * n + i + 1)) & MASK32 for i in range(9)]
            if n % 4 == 0:
                regs[n % 9] = 0  # rotations by zero
            want = list(regs)
            run_program(code, want)
            assert list(program(*regs)) == want[:4]
    print("ok")


def _run_case(line):
    parts = line.split()
    variant, height = int(parts[0]), int(parts[1])
    data = bytes.fromhex(parts[2]) if len(parts) > 2 else b""
    return slow_hash_state(data, variant, height).hex()


def main():
    args = sys.argv[1:]
    if args and args[0] == "--self-check":
        self_check()
        return
    jobs = int(args[1]) if len(args) > 1 and args[0] == "--jobs" else 1
    cases = [line.strip() for line in sys.stdin if line.strip()]
    if jobs > 1:
        import multiprocessing
        with multiprocessing.Pool(jobs) as pool:
            results = pool.map(_run_case, cases, chunksize=1)
    else:
        results = map(_run_case, cases)
    for r in results:
        print(r, flush=True)


if __name__ == "__main__":
    main()
