/*
 * Computes sums of scalar multiples of curve points by Bos-Coster reduction on a heap, Straus
 * windows, Pippenger buckets or interleaved sliding windows. The first three take MultiexpData
 * terms and return an encoded key; the last takes ready tables of odd multiples and returns an
 * unencoded point. Caches are built beforehand from the same points in the same order as the later
 * term list, because terms are matched to cache entries by index alone. choose_multiexp picks
 * between Straus and Pippenger, and generator_multiexp acts on that choice with the caches it is
 * given.
 */
#include "ringct/multiexp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/aligned.h"
#include "memwipe.h"
#include "log.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "multiexp"

namespace rct
{
  namespace
  {
    constexpr std::size_t table_alignment = 4096;
    constexpr std::size_t straus_multiples = 15;
    constexpr std::size_t max_pippenger_c = 9;

    // a < b as 256-bit little-endian integers.
    bool scalar_less(const key& a, const key& b)
    {
      for (int i = 31; i >= 0; --i)
      {
        if (a.bytes[i] != b.bytes[i])
          return a.bytes[i] < b.bytes[i];
      }
      return false;
    }

    // Bit length of the largest scalar, which is that of the bitwise OR of
    // all of them: the windows above it hold only zero digits.
    std::size_t max_bit_length(const std::vector<MultiexpData>& data)
    {
      unsigned char top[32] = {0};
      for (const auto& term : data)
        for (int i = 0; i < 32; ++i)
          top[i] |= term.scalar.bytes[i];
      for (int i = 31; i >= 0; --i)
      {
        if (top[i] == 0)
          continue;
        // Whole bytes below i count 8 bits each and the loop adds the length of the top one:
        // bytes[1] = 5 gives 8 + 3 = 11.
        std::size_t bits = 8 * static_cast<std::size_t>(i);
        for (unsigned v = top[i]; v != 0; v >>= 1)
          ++bits;
        return bits;
      }
      return 0;
    }

    // The Edwards addition formula is complete, so acc may equal the entry, be its negative or be
    // the identity without a special case.
    void add_cached(ge_p3& acc, const ge_cached& entry)
    {
      ge_p1p1 sum;
      ge_add(&sum, &acc, &entry);
      ge_p1p1_to_p3(&acc, &sum);
    }

    void add_point(ge_p3& acc, const ge_p3& p)
    {
      ge_cached cached;
      ge_p3_to_cached(&cached, &p);
      add_cached(acc, cached);
    }

    void double_point(ge_p3& p)
    {
      ge_p2 p2;
      ge_p1p1 p1;
      ge_p3_to_p2(&p2, &p);
      ge_p2_dbl(&p1, &p2);
      ge_p1p1_to_p3(&p, &p1);
    }

    // 2^times * p through the projective form, which doubling does not need
    // the T coordinate of.
    void double_times(ge_p3& p, std::size_t times)
    {
      if (times == 0)
        return;
      ge_p2 p2;
      ge_p1p1 p1;
      ge_p3_to_p2(&p2, &p);
      for (std::size_t i = 1; i < times; ++i)
      {
        ge_p2_dbl(&p1, &p2);
        ge_p1p1_to_p2(&p2, &p1);
      }
      // The last doubling stands apart because it must end in ge_p3, whose T coordinate the next
      // addition needs: times = 4 makes three doublings in the loop and one here.
      ge_p2_dbl(&p1, &p2);
      ge_p1p1_to_p3(&p, &p1);
    }

    key encode(const ge_p3& p)
    {
      key k;
      ge_p3_tobytes(k.bytes, &p);
      return k;
    }

    bool is_zero(const key& k) { return k == zero; }

    void shift_right_one(key& k)
    {
      // Going upwards reads the low bit of the next byte before that byte is shifted itself: 256,
      // bytes 00 01, becomes 80 00, which is 128.
      for (int i = 0; i < 31; ++i)
        k.bytes[i] = static_cast<unsigned char>((k.bytes[i] >> 1) | (k.bytes[i + 1] << 7));
      k.bytes[31] >>= 1;
    }

    // s * P in constant time. The Bos-Coster scalars stand for their values
    // modulo l; the multiplication wants them below 2^255, which an
    // untouched input scalar need not be.
    key final_multiple(const MultiexpData& term)
    {
      key s = term.scalar;
      if (sc_check(s.bytes) != 0)
        sc_reduce32(s.bytes);
      ge_p2 r;
      ge_scalarmult(&r, s.bytes, &term.point);
      key out;
      ge_tobytes(out.bytes, &r);
      memwipe(&s, sizeof(s));
      return out;
    }

    ge_cached* allocate_table(std::size_t entries)
    {
      if (entries > std::numeric_limits<std::size_t>::max() / sizeof(ge_cached))
        MERROR_THROW("Out of memory");
      void* block = aligned_realloc(nullptr, entries * sizeof(ge_cached), table_alignment);
      if (!block)
        MERROR_THROW("Out of memory");
      return static_cast<ge_cached*>(block);
    }

    // Sliding-window digits of s over 257 positions (a carry may leave bit
    // 255), written to out[position * stride]: odd values within -15 ... 15,
    // nonzero ones at least five positions apart, sum of digit_i * 2^i = s.
    // Returns the highest nonzero position, or -1 for s = 0.
    int sliding_digits(const key& s, signed char* out, std::size_t stride)
    {
      constexpr std::size_t width = 5, positions = 257;
      const auto bit = [&s](std::size_t i) -> unsigned { return i < 256 ? (s.bytes[i / 8] >> (i % 8)) & 1 : 0; };
      int top = -1;
      unsigned carry = 0;
      for (std::size_t i = 0; i < positions;)
      {
        // Bit and carry sum to 0 or 2 here, so the digit is zero and the carry stays. Skipped
        // positions are not written: out must arrive zeroed.
        if (bit(i) == carry)
        {
          ++i;
          continue;
        }
        // The word is odd and at most 31. From 16 up it becomes word - 32 with a carry: s = 31
        // gives digit -1 at position 0 and 1 at position 5, and 32 - 1 = 31.
        unsigned word = carry;
        for (std::size_t k = 0; k < width; ++k)
          word += bit(i + k) << k;
        carry = (word >> (width - 1)) & 1;
        out[i * stride] = static_cast<signed char>(static_cast<int>(word) - static_cast<int>(carry << width));
        top = static_cast<int>(i);
        i += width;
      }
      return top;
    }

    // The c bits of s from bit `from` upwards; bits beyond 255 are zero.
    std::size_t bucket_index(const key& s, std::size_t from, std::size_t c)
    {
      const std::size_t byte = from / 8;
      std::uint32_t window = 0;
      // A shift of up to 7 plus a width of up to 9 fits in three bytes. The bound keeps the top
      // window inside the key: with c = 9 and from = 252 only byte 31 is read.
      for (std::size_t i = 0; i < 3 && byte + i < 32; ++i)
        window |= static_cast<std::uint32_t>(s.bytes[byte + i]) << (8 * i);
      return (window >> (from % 8)) & ((1u << c) - 1);
    }
  }

  static_assert(sizeof(ge_cached) == 160, "cache sizes are counted in 160-byte entries");

  MultiexpData::MultiexpData(const key& s, const key& p) : scalar(s)
  {
    if (ge_frombytes_vartime(&point, p.bytes) != 0)
      MCERROR_THROW("default", "ge_frombytes_vartime failed");
  }

  straus_cached_data::~straus_cached_data() { aligned_free(table); }

  pippenger_cached_data::~pippenger_cached_data() { aligned_free(points); }

  // Rewrites the two largest terms by s1*P1 + s2*P2 = (s1 - s2)*P1 + s2*(P1 + P2), which keeps the
  // sum while the scalars shrink. 7*P + 3*Q goes through 4*P + 3*(P + Q) down to 1*(7*P + 3*Q),
  // and one multiplication finishes. data is a copy because its terms are overwritten.
  key bos_coster_heap_conv(std::vector<MultiexpData> data)
  {
    const std::size_t points = data.size();
    if (points < 2)
      MERROR_THROW("Not enough points");
    std::vector<std::size_t> heap(points);
    for (std::size_t i = 0; i < points; ++i)
      heap[i] = i;
    const auto less = [&data](std::size_t a, std::size_t b) { return scalar_less(data[a].scalar, data[b].scalar); };
    std::make_heap(heap.begin(), heap.end(), less);

    while (heap.size() > 1)
    {
      std::pop_heap(heap.begin(), heap.end(), less);
      const std::size_t index1 = heap.back();
      heap.pop_back();
      std::pop_heap(heap.begin(), heap.end(), less);
      const std::size_t index2 = heap.back();
      heap.pop_back();

      // Zero scalars stay in the heap. Once the second largest is zero, so
      // is every other but the largest: subtracting it would change nothing
      // and the loop would never end.
      if (is_zero(data[index2].scalar))
        return final_multiple(data[index1]);

      add_point(data[index2].point, data[index1].point);
      sc_sub(data[index1].scalar.bytes, data[index1].scalar.bytes, data[index2].scalar.bytes);
      // Equal scalars leave index1 with zero, and it drops out. index2 goes back in every round,
      // so the heap never becomes empty.
      if (!is_zero(data[index1].scalar))
      {
        heap.push_back(index1);
        std::push_heap(heap.begin(), heap.end(), less);
      }
      heap.push_back(index2);
      std::push_heap(heap.begin(), heap.end(), less);
    }
    return final_multiple(data[heap.front()]);
  }

  // Works like bos_coster_heap_conv, but halves a dominant scalar first, since plain subtraction
  // would take about s1 / s2 rounds to bring it down to the next one.
  key bos_coster_heap_conv_robust(std::vector<MultiexpData> data)
  {
    if (data.empty())
      MERROR_THROW("Not enough points");
    std::vector<std::size_t> heap;
    heap.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
    {
      if (!is_zero(data[i].scalar) && !ge_p3_is_point_at_infinity_vartime(&data[i].point))
        heap.push_back(i);
    }
    if (heap.empty())
      return identity;
    // Indices, never references: the list grows while the heap works.
    const auto less = [&data](std::size_t a, std::size_t b) { return scalar_less(data[a].scalar, data[b].scalar); };
    std::make_heap(heap.begin(), heap.end(), less);

    while (heap.size() > 1)
    {
      std::pop_heap(heap.begin(), heap.end(), less);
      const std::size_t index1 = heap.back();
      heap.pop_back();
      std::pop_heap(heap.begin(), heap.end(), less);
      const std::size_t index2 = heap.back();
      heap.pop_back();

      key half = data[index1].scalar;
      shift_right_one(half);
      // While half exceeds s2, s*P becomes half*(2*P), plus 1*P for a lost odd bit. With 13
      // against 2: 6*(2P) + 1*P, then 3*(4P) + 1*P, where half = 1 ends the loop. The scalar stays
      // above s2, so the subtraction that follows cannot go below zero.
      while (scalar_less(data[index2].scalar, half))
      {
        if (data[index1].scalar.bytes[0] & 1)
        {
          // identity serves here as the scalar 1. The term must be added before the point is
          // doubled, as the odd bit belongs to the undoubled point.
          data.emplace_back(identity, data[index1].point);
          heap.push_back(data.size() - 1);
          std::push_heap(heap.begin(), heap.end(), less);
        }
        data[index1].scalar = half;
        double_point(data[index1].point);
        shift_right_one(half);
      }

      add_point(data[index2].point, data[index1].point);
      sc_sub(data[index1].scalar.bytes, data[index1].scalar.bytes, data[index2].scalar.bytes);
      if (!is_zero(data[index1].scalar))
      {
        heap.push_back(index1);
        std::push_heap(heap.begin(), heap.end(), less);
      }
      heap.push_back(index2);
      std::push_heap(heap.begin(), heap.end(), less);
    }
    return final_multiple(data[heap.front()]);
  }

  std::shared_ptr<straus_cached_data> straus_init_cache(const std::vector<MultiexpData>& data, std::size_t N)
  {
    if (N != 0 && N > data.size())
      MERROR_THROW("Bad cache base data");
    if (N == 0)
      N = data.size();
    if (N > std::numeric_limits<std::size_t>::max() / straus_multiples)
      MERROR_THROW("Out of memory");
    auto cache = std::make_shared<straus_cached_data>();
    cache->table = allocate_table(N * straus_multiples);
    cache->size = N;

    ge_cached* table = cache->table;
    for (std::size_t i = 0; i < N; ++i)
      ge_p3_to_cached(&table[i], &data[i].point);
    // Row j is row j - 1 plus P_i, so the rows have to be filled in rising order.
    for (std::size_t j = 2; j <= straus_multiples; ++j)
    {
      for (std::size_t i = 0; i < N; ++i)
      {
        ge_p1p1 sum;
        ge_p3 p3;
        ge_add(&sum, &data[i].point, &table[(j - 2) * N + i]);
        ge_p1p1_to_p3(&p3, &sum);
        ge_p3_to_cached(&table[(j - 1) * N + i], &p3);
      }
    }
    return cache;
  }

  std::size_t straus_cache_size_bytes(const std::shared_ptr<straus_cached_data>& cache)
  {
    return cache ? cache->size * straus_multiples * sizeof(ge_cached) : 0;
  }

  key straus(const std::vector<MultiexpData>& data, const std::shared_ptr<straus_cached_data>& cache,
             std::size_t step)
  {
    if (cache && cache->size < data.size())
      MERROR_THROW("Cache is too small");
    const std::shared_ptr<straus_cached_data> local = cache ? cache : straus_init_cache(data, 0);
    if (step == 0)
      step = 192;

    const std::size_t n = data.size();
    // The stride is the size of the cache, not the number of terms, so a cache over a longer list
    // also works.
    const std::size_t stride = local->size;
    const ge_cached* table = local->table;

    // 64 four-bit digits per term, lowest first.
    std::vector<std::uint8_t> digits(64 * n);
    for (std::size_t j = 0; j < n; ++j)
    {
      const unsigned char* s = data[j].scalar.bytes;
      std::uint8_t* d = &digits[64 * j];
      for (std::size_t k = 0; k < 32; ++k)
      {
        d[2 * k] = s[k] & 0x0f;
        d[2 * k + 1] = s[k] >> 4;
      }
    }
    // Windows above the longest scalar would only double the identity: 11 bits make (11 + 3) / 4 =
    // 3 windows. If all scalars are zero there is no window and the identity is encoded.
    const std::size_t windows = (max_bit_length(data) + 3) / 4;

    ge_p3 result = ge_p3_identity;
    // Each band has its own chain of doublings. Bands bound the stretch of a table row that one
    // window pass touches: 400 terms with step 192 make bands of 192, 192 and 16.
    for (std::size_t band = 0; band < n; band += step)
    {
      const std::size_t band_end = std::min(n, band + step);
      ge_p3 band_sum = ge_p3_identity;
      for (std::size_t w = windows; w-- > 0;)
      {
        if (w + 1 != windows)
          double_times(band_sum, 4);
        for (std::size_t j = band; j < band_end; ++j)
        {
          const std::uint8_t digit = digits[64 * j + w];
          if (digit)
            add_cached(band_sum, table[(digit - 1) * stride + j]);
        }
      }
      add_point(result, band_sum);
    }
    // The provers pass secret scalars through here.
    memwipe(digits.data(), digits.size());
    return encode(result);
  }

  std::shared_ptr<pippenger_cached_data> pippenger_init_cache(const std::vector<MultiexpData>& data,
                                                              std::size_t start, std::size_t N)
  {
    // Checked first so that data.size() - start below cannot wrap.
    if (start > data.size())
      MERROR_THROW("Bad cache base data");
    if (N == 0)
      N = data.size() - start;
    if (N > data.size() - start)
      MERROR_THROW("Bad cache base data");
    auto cache = std::make_shared<pippenger_cached_data>();
    cache->points = allocate_table(N);
    cache->size = N;
    for (std::size_t i = 0; i < N; ++i)
      ge_p3_to_cached(&cache->points[i], &data[start + i].point);
    return cache;
  }

  std::size_t pippenger_cache_size_bytes(const std::shared_ptr<pippenger_cached_data>& cache)
  {
    return cache ? cache->size * sizeof(ge_cached) : 0;
  }

  // A wider window means fewer passes over the terms but more buckets to sum, so the width grows
  // with N: 100 terms exceed 83 but not 185, which gives c = 5.
  std::size_t choose_pippenger_c(std::size_t N)
  {
    // Upper term counts of c = 2 ... 8; above the last, 9.
    static const std::size_t limits[] = {13, 29, 83, 185, 465, 1180, 2295};
    std::size_t c = 2;
    for (const std::size_t limit : limits)
    {
      if (N <= limit)
        return c;
      ++c;
    }
    return c;
  }

  // For each window, from the top down, every point goes into the bucket of its digit; the
  // buckets, weighted by their index, are then added to the result, which is doubled c times
  // between windows.
  key pippenger(const std::vector<MultiexpData>& data, const std::shared_ptr<pippenger_cached_data>& cache,
                std::size_t cache_size, std::size_t c)
  {
    if (cache)
    {
      if (cache_size == 0)
        cache_size = cache->size;
      else if (cache->size < cache_size)
        MERROR_THROW("Cache is too small");
    }
    else
    {
      cache_size = 0;
    }
    const std::size_t n = data.size();
    std::shared_ptr<pippenger_cached_data> local;
    // Covers the terms from cache_size to the end, hence the subtraction in entry. If the cache
    // reaches all terms, local stays empty and entry does not touch it.
    if (cache_size < n)
      local = pippenger_init_cache(data, cache_size, 0);

    if (c == 0)
      c = choose_pippenger_c(n);
    if (c > max_pippenger_c)
      MERROR_THROW("c is too large");

    const std::size_t buckets_count = std::size_t(1) << c;
    std::vector<ge_p3> buckets(buckets_count);
    bool used[std::size_t(1) << max_pippenger_c];

    const std::size_t groups = (max_bit_length(data) + c - 1) / c;
    if (groups == 0)
      return identity;

    const auto entry = [&](std::size_t j) -> const ge_cached& {
      return j < cache_size ? cache->points[j] : local->points[j - cache_size];
    };

    ge_p3 result;
    bool result_set = false;
    for (std::size_t k = groups; k-- > 0;)
    {
      // The top window holds the highest set bit, so result is set after the first pass, and only
      // that pass skips the doublings.
      if (result_set)
        double_times(result, c);
      std::memset(used, 0, buckets_count * sizeof(bool));

      for (std::size_t j = 0; j < n; ++j)
      {
        const std::size_t b = bucket_index(data[j].scalar, k * c, c);
        if (b == 0)
          continue;
        if (b >= buckets_count)
          MERROR_THROW("bucket overflow");
        if (used[b])
        {
          add_cached(buckets[b], entry(j));
        }
        else
        {
          // Copying the first point saves an addition and spares clearing the buckets between
          // windows. It comes from data, so data and cache must agree on the point.
          buckets[b] = data[j].point;
          used[b] = true;
        }
      }

      // Running sum: pail holds the buckets from the top down to b, so
      // adding it once per b weighs bucket b by b.
      ge_p3 pail;
      bool pail_set = false;
      // With c = 2 the pail is B3, then B3 + B2, then B3 + B2 + B1; their sum is 3*B3 + 2*B2 + B1.
      // Bucket 0 would weigh nothing.
      for (std::size_t b = buckets_count - 1; b > 0; --b)
      {
        if (used[b])
        {
          if (pail_set)
            add_point(pail, buckets[b]);
          else
          {
            pail = buckets[b];
            pail_set = true;
          }
        }
        if (!pail_set)
          continue;
        if (result_set)
          add_point(result, pail);
        else
        {
          result = pail;
          result_set = true;
        }
      }
    }
    return result_set ? encode(result) : identity;
  }

  ge_p3 sliding_window_multiexp(const std::vector<odd_multiples_term>& terms)
  {
    const std::size_t n = terms.size();
    // Position-major, so that the digits of one position are one run.
    std::vector<signed char> digits(257 * n, 0);
    int top = -1;
    for (std::size_t j = 0; j < n; ++j)
      top = std::max(top, sliding_digits(terms[j].scalar, &digits[j], n));

    // The neutral point in completed form, where x = X/Z and y = Y/T. Keeping acc in this form
    // lets each step convert only as far as it needs: ge_p2 for a doubling, ge_p3 for an addition.
    ge_p1p1 acc;
    fe_0(acc.X);
    fe_1(acc.Y);
    fe_1(acc.Z);
    fe_1(acc.T);
    ge_p2 p2;
    ge_p3 p3;
    for (int position = top; position >= 0; --position)
    {
      if (position != top)
      {
        ge_p1p1_to_p2(&p2, &acc);
        ge_p2_dbl(&acc, &p2);
      }
      const signed char* row = &digits[static_cast<std::size_t>(position) * n];
      for (std::size_t j = 0; j < n; ++j)
      {
        const int digit = row[j];
        if (digit == 0)
          continue;
        // (2k + 1)*P lies at k, so an odd digit d uses entry |d| / 2: -7 gives 3, the entry of
        // 7*P, which is then subtracted. The affine table has no stride.
        const std::size_t at = (digit > 0 ? digit : -digit) / 2 * terms[j].stride;
        ge_p1p1_to_p3(&p3, &acc);
        if (terms[j].affine)
        {
          const ge_precomp& multiple = terms[j].affine[(digit > 0 ? digit : -digit) / 2];
          if (digit > 0)
            ge_madd(&acc, &p3, &multiple);
          else
            ge_msub(&acc, &p3, &multiple);
        }
        else if (digit > 0)
          ge_add(&acc, &p3, &terms[j].multiples[at]);
        else
          ge_sub(&acc, &p3, &terms[j].multiples[at]);
      }
    }
    // With no terms or only zero scalars top is -1, the loop does not run and this converts the
    // identity.
    ge_p1p1_to_p3(&p3, &acc);
    // The provers pass secret scalars through here.
    memwipe(digits.data(), digits.size());
    return p3;
  }

  key pow2(std::size_t n)
  {
    if (n > 255)
      MERROR_THROW("Invalid pow2 argument");
    key res = zero;
    // n >> 3 picks the byte and n & 7 the bit: n = 10 sets bit 2 of byte 1, 4 * 256 = 1024.
    res.bytes[n >> 3] |= static_cast<unsigned char>(1 << (n & 7));
    return res;
  }

  multiexp_method choose_multiexp(std::size_t terms, std::size_t generator_terms)
  {
    if (generator_terms > 0)
    {
      // Straus needs a list of generators and nothing else. 100 generators among 101 terms go to
      // Pippenger, which builds a temporary table for the uncached rest.
      if (generator_terms <= straus_generator_terms && terms == generator_terms)
        return multiexp_method::straus_cached;
      return multiexp_method::pippenger_cached;
    }
    return terms <= 95 ? multiexp_method::straus : multiexp_method::pippenger;
  }

  key generator_multiexp(const std::vector<MultiexpData>& data, std::size_t generator_terms,
                         const std::shared_ptr<straus_cached_data>& straus_cache,
                         const std::shared_ptr<pippenger_cached_data>& pippenger_cache)
  {
    switch (choose_multiexp(data.size(), generator_terms))
    {
      case multiexp_method::straus_cached:
        return straus(data, straus_cache, 0);
      case multiexp_method::pippenger_cached:
        // generator_terms limits the cached prefix, so later terms use their own points even if
        // the cache is longer.
        return pippenger(data, pippenger_cache, generator_terms, choose_pippenger_c(data.size()));
      case multiexp_method::straus:
        return straus(data, {}, 0);
      case multiexp_method::pippenger:
      default:
        return pippenger(data, {}, 0, choose_pippenger_c(data.size()));
    }
  }
}
