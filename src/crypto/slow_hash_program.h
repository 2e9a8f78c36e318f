// The random program of slow-hash variant 4: 60 to 70 operations on nine
// 32-bit registers, generated from the block height so that each height runs
// different code, and its interpreter.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace crypto
{
  enum : uint8_t
  {
    program_mul = 0,
    program_add = 1,
    program_sub = 2,
    program_ror = 3,
    program_rol = 4,
    program_xor = 5,
    program_stop = 6,
  };

  struct program_instruction
  {
    uint8_t opcode;
    uint8_t dst;  // 0 to 3
    uint8_t src;  // 0 to 8
    uint32_t constant;
  };

  constexpr size_t program_min_instructions = 60;
  constexpr size_t program_max_instructions = 70;

  // Fills `code` (room for program_max_instructions + 1 records) and returns
  // the number of instructions before the stop record.
  size_t build_random_program(program_instruction* code, uint64_t height);

  // Runs the program on r[0..8] until its stop record.
  inline void run_random_program(const program_instruction* code, uint32_t* r)
  {
    for (size_t i = 0; i < program_max_instructions; ++i)
    {
      const program_instruction& op = code[i];
      const uint32_t s = r[op.src];
      uint32_t& d = r[op.dst];
      switch (op.opcode)
      {
      case program_mul: d *= s; break;
      case program_add: d += s + op.constant; break;
      case program_sub: d -= s; break;
      case program_ror: d = (d >> (s & 31)) | (d << ((32 - (s & 31)) & 31)); break;
      case program_rol: d = (d << (s & 31)) | (d >> ((32 - (s & 31)) & 31)); break;
      case program_xor: d ^= s; break;
      default: return;
      }
    }
  }
}
