// A small AES library: contexts with a key of 128, 192 or 256 bits in ECB or
// CBC mode, raw and header-wrapped key import and export, whole-message
// encryption into a self-describing format, a hex dump, and the ten-round
// transform the slow hash uses. The slow hash's software path only expands
// 32 bytes of its state into a schedule of its own (aes_expand_raw_key) and
// reads round keys 0 to 9 from it: it allocates nothing.
//
// Operations never throw or log: they return an aes_status. Those with a
// "length in/out" argument first store the length they need there and, when
// the output pointer is null, return success without writing, so callers can
// ask for the size first. Key material is wiped whenever it is released.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef unsigned int aes_status;

enum : aes_status
{
  AES_OK = 0,
  AES_ERR_EXPAND = 1,   // key expansion failed; the context has no key now
  AES_ERR_ARG1 = 2,     // first argument missing
  AES_ERR_ARG2 = 3,     // second argument missing or invalid
  AES_ERR_ARG3 = 4,     // third argument missing or invalid
  AES_ERR_ARG5 = 6,     // fifth argument missing
  AES_ERR_NO_KEY = 7,
  AES_ERR_NO_MEMORY = 8,
  AES_ERR_BUFFER = 9,   // output buffer too small
  AES_ERR_FORMAT = 10,  // malformed header or contents
};

enum : uint16_t
{
  AES_MODE_ECB = 1,
  AES_MODE_CBC = 2,
};

enum : size_t
{
  AES_BLOCK_SIZE = 16,
  AES_HEADER_SIZE = 16,
};

struct aes_key
{
  size_t raw_length;       // 16, 24 or 32
  uint8_t* raw;
  size_t expanded_length;  // round_keys * 16
  uint8_t* expanded;       // FIPS-197 words w[0], w[1], ...: round key r at 16r
  size_t round_keys;       // key_words + 7
  size_t key_words;        // Nk
};

struct aes_context
{
  aes_key* key;
  uint16_t mode;
  uint8_t iv[AES_BLOCK_SIZE];
};

// A new context in CBC mode with a random IV and no key; null without memory.
aes_context* aes_context_create();
// Wipes and frees the context and its key and sets *handle to null.
aes_status aes_context_free(aes_context** handle);

// mode 2 (CBC) takes `iv` or, when it is null, 16 random bytes; mode 1 (ECB)
// zeroes the IV.
aes_status aes_set_mode(aes_context* ctx, uint16_t mode, const uint8_t* iv);

aes_status aes_generate_key(aes_context* ctx, size_t key_length);
aes_status aes_generate_key_128(aes_context* ctx);
aes_status aes_generate_key_192(aes_context* ctx);
aes_status aes_generate_key_256(aes_context* ctx);

aes_status aes_import_raw_key(aes_context* ctx, const uint8_t* key, size_t length);
// The schedule a context's `expanded` holds after aes_import_raw_key of the
// same key ((length / 4 + 7) * 16 bytes), written to `out` with no context
// and no allocation.
aes_status aes_expand_raw_key(const uint8_t* key, size_t length, uint8_t* out, size_t* out_length);
aes_status aes_export_raw_key(const aes_context* ctx, uint8_t* out, size_t* length);
// A key behind its 16-byte "VRMK" header.
aes_status aes_export_key(const aes_context* ctx, uint8_t* out, size_t* length);
aes_status aes_import_key(aes_context* ctx, const uint8_t* data, size_t length);

// Output: header, the IV the encryption started from, then the ciphertext
// (the message rounded up to whole blocks). In CBC mode the context's IV
// moves on to the last ciphertext block.
aes_status aes_encrypt_message(aes_context* ctx, const uint8_t* message, size_t length,
                               uint8_t* out, size_t* out_length);
// Uses the mode and IV recorded in the message, not the context's.
aes_status aes_decrypt_message(aes_context* ctx, const uint8_t* data, size_t length,
                               uint8_t* out, size_t* out_length);

// "%02x " per byte, a line end after every 16th, a terminating zero.
aes_status aes_hex_dump(char* text, size_t* text_length, const uint8_t* data, size_t data_length);

// Ten rounds with round keys 0 to 9, each SubBytes, ShiftRows, MixColumns
// and the round key: no initial key addition, no shortened last round.
aes_status aes_context_ten_rounds(const aes_context* ctx, uint8_t* block);
aes_status aes_plain_round(const uint8_t* round_key, uint8_t* block);
