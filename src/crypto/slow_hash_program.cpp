#include "crypto/slow_hash_program.h"

#include <string.h>

#include "crypto/blake256.h"

namespace
{
  using namespace crypto;

  constexpr int total_latency = 45;  // cycles the program must fill
  constexpr int alu_count = 3;

  const int op_latency[6] = {3, 2, 1, 2, 2, 1};
  const int asic_op_latency[6] = {3, 1, 1, 1, 1, 1};
  const int op_units[6] = {1, 3, 3, 3, 3, 3};

  // Bytes come from a 32-byte buffer that is re-hashed with BLAKE-256 each
  // time it runs out.
  struct byte_source
  {
    uint8_t buf[32] = {};
    size_t pos = sizeof(buf);

    explicit byte_source(uint64_t height)
    {
      for (int i = 0; i < 8; ++i)
        buf[i] = uint8_t(height >> (8 * i));
      buf[20] = 0xDA;
    }

    const uint8_t* take(size_t n)
    {
      if (pos + n > sizeof(buf))
      {
        blake256_digest(buf, buf, sizeof(buf));
        pos = 0;
      }
      const uint8_t* p = buf + pos;
      pos += n;
      return p;
    }
  };
}

size_t crypto::build_random_program(program_instruction* code, uint64_t height)
{
  byte_source bytes(height);
  size_t code_size;
  for (;;)
  {
    int latency[9] = {};
    int asic_latency[9] = {};
    // What last wrote each register: instruction index, opcode and the low
    // byte of its source's history, so that identical steps are not repeated.
    uint32_t history[9] = {0, 1, 2, 3, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    bool busy[total_latency + 1][alu_count] = {};
    bool rotated[4] = {};
    int rotate_count = 0;
    int retries = 0;
    int iterations = 0;
    bool r8_used = false;
    code_size = 0;

    while ((latency[0] < total_latency || latency[1] < total_latency || latency[2] < total_latency ||
            latency[3] < total_latency) &&
           retries < 64)
    {
      if (++iterations > 256)
        break;

      const uint8_t x = *bytes.take(1);
      uint8_t opcode;
      switch (x & 7)
      {
      case 0: case 1: case 2: opcode = program_mul; break;
      case 3: opcode = program_add; break;
      case 4: opcode = program_sub; break;
      case 5: opcode = *bytes.take(1) < 0x80 ? program_ror : program_rol; break;
      default: opcode = program_xor; break;
      }
      const int dst = (x >> 3) & 3;
      int src = x >> 5;
      if ((opcode == program_add || opcode == program_sub || opcode == program_xor) && src == dst)
        src = 8;

      const bool is_rotation = opcode == program_ror || opcode == program_rol;
      if (is_rotation && rotated[dst])
        continue;
      if (opcode != program_mul &&
          (history[dst] & 0xFFFF00) == (uint32_t(opcode) << 8) + ((history[src] & 0xFF) << 16))
        continue;

      int t = latency[dst] > latency[src] ? latency[dst] : latency[src];
      int unit = -1;
      for (; t < total_latency; ++t)
      {
        for (int u = op_units[opcode] - 1; u >= 0; --u)
        {
          if (busy[t][u] || (opcode == program_add && busy[t + 1][u]))
            continue;
          if (is_rotation && t < rotate_count * op_latency[opcode])
            continue;
          unit = u;
          break;
        }
        if (unit >= 0)
          break;
      }

      if (t > latency[dst] + 7)
        continue;
      const int end = t + op_latency[opcode];
      if (end > total_latency)
      {
        ++retries;
        continue;
      }

      if (is_rotation)
        ++rotate_count;
      busy[t][unit] = true;
      if (opcode == program_add)
        busy[t + 1][unit] = true;
      latency[dst] = end;
      const int a = asic_latency[dst] > asic_latency[src] ? asic_latency[dst] : asic_latency[src];
      asic_latency[dst] = a + asic_op_latency[opcode];
      rotated[dst] = is_rotation;
      history[dst] = uint32_t(code_size) + (uint32_t(opcode) << 8) + ((history[src] & 0xFF) << 16);

      program_instruction& op = code[code_size];
      op.opcode = opcode;
      op.dst = uint8_t(dst);
      op.src = uint8_t(src);
      op.constant = 0;
      if (src == 8)
        r8_used = true;
      if (opcode == program_add)
      {
        const uint8_t* c = bytes.take(4);
        op.constant = uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16) | (uint32_t(c[3]) << 24);
      }
      ++code_size;
      if (code_size >= program_min_instructions)
        break;
    }

    // A shortest-path evaluation of the program must still take the full
    // latency on at least one register: pad with multiplications and
    // rotations between the least and the most advanced registers.
    const size_t prev = code_size;
    while (code_size < program_max_instructions && asic_latency[0] < total_latency &&
           asic_latency[1] < total_latency && asic_latency[2] < total_latency &&
           asic_latency[3] < total_latency)
    {
      int lo = 0, hi = 0;
      for (int i = 1; i < 4; ++i)
      {
        if (asic_latency[i] < asic_latency[lo])
          lo = i;
        if (asic_latency[i] > asic_latency[hi])
          hi = i;
      }
      static const uint8_t pattern[3] = {program_ror, program_mul, program_mul};
      const uint8_t opcode = pattern[(code_size - prev) % 3];
      code[code_size] = program_instruction{opcode, uint8_t(lo), uint8_t(hi), 0};
      asic_latency[lo] = asic_latency[hi] + asic_op_latency[opcode];
      ++code_size;
    }

    if (r8_used && code_size >= program_min_instructions && code_size <= program_max_instructions)
      break;
  }
  code[code_size] = program_instruction{program_stop, 0, 0, 0};
  return code_size;
}
