#include <gtest/gtest.h>

#include "crypto/slow_hash_program.h"

// Every generated program has 60 to 70 instructions before its stop record,
// reads r8 at least once, never adds, subtracts or XORs a register into
// itself, and writes only r0 to r3.
TEST(slow_hash_program, programs_keep_their_shape_at_every_height)
{
  using namespace crypto;
  for (uint64_t height = 0; height < 3000; height += 7)
  {
    program_instruction code[program_max_instructions + 1];
    const size_t n = build_random_program(code, height * 977);
    ASSERT_GE(n, program_min_instructions) << height;
    ASSERT_LE(n, program_max_instructions) << height;
    EXPECT_EQ(code[n].opcode, program_stop);
    bool r8 = false;
    for (size_t i = 0; i < n; ++i)
    {
      const program_instruction& op = code[i];
      ASSERT_LT(op.opcode, program_stop);
      ASSERT_LE(op.dst, 3);
      ASSERT_LE(op.src, 8);
      if (op.opcode == program_add || op.opcode == program_sub || op.opcode == program_xor)
      {
        EXPECT_NE(op.src, op.dst) << height << " " << i;
      }
      if (op.opcode != program_add)
      {
        EXPECT_EQ(op.constant, 0u);
      }
      r8 = r8 || op.src == 8;
    }
    EXPECT_TRUE(r8) << height;
  }
}

TEST(slow_hash_program, interpreter_applies_each_operation)
{
  using namespace crypto;
  struct op_case
  {
    program_instruction op;
    uint32_t expected_r0;
  };
  // r0 = 0x80000003, r1 = 5, r8 = 0xFFFFFFFF
  const op_case cases[] = {
    {{program_mul, 0, 1, 0}, 0x8000000Fu},
    {{program_add, 0, 1, 10}, 0x80000012u},
    {{program_sub, 0, 8, 0}, 0x80000004u},
    {{program_ror, 0, 1, 0}, 0x1C000000u},
    {{program_rol, 0, 1, 0}, 0x70u},
    {{program_xor, 0, 8, 0}, 0x7FFFFFFCu},
    {{program_mul, 0, 0, 0}, 0x00000009u},  // reads r0 before writing it
  };
  for (const op_case& c : cases)
  {
    uint32_t r[9] = {0x80000003u, 5, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu};
    const program_instruction code[2] = {c.op, {program_stop, 0, 0, 0}};
    run_random_program(code, r);
    EXPECT_EQ(r[0], c.expected_r0) << int(c.op.opcode);
    EXPECT_EQ(r[1], 5u);
  }
}
