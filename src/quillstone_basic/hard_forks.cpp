#include "quillstone_basic/hard_forks.h"

#include <cstddef>

namespace quillstone
{
  static_assert(sizeof(hard_fork_table_entry) == 32 && offsetof(hard_fork_table_entry, height) == 8 &&
                  offsetof(hard_fork_table_entry, threshold) == 16 && offsetof(hard_fork_table_entry, time) == 24,
                "a fork table row is 32 bytes with its fields at 0, 8, 16 and 24");

  const hard_fork_table_entry mainnet_hard_forks[] = {
    {1, 1, 0, 1341378000},
    {2, 1009827, 0, 1442763710},
    {3, 1141317, 0, 1458558528},
    {4, 1220516, 0, 1483574400},
    {5, 1288616, 0, 1489520158},
    {6, 1400000, 0, 1503046577},
    {7, 1546000, 0, 1521303150},
    {8, 1685555, 0, 1535889547},
    {9, 1686275, 0, 1535889548},
    {10, 1788000, 0, 1549792439},
    {11, 1788720, 0, 1550225678},
    {12, 1978433, 0, 1571419280},
    {13, 2210000, 0, 1598180817},
    {14, 2210720, 0, 1598180818},
    {15, 2688888, 0, 1656629117},
    {16, 2689608, 0, 1656629118},
  };
  const std::size_t num_mainnet_hard_forks = sizeof(mainnet_hard_forks) / sizeof(mainnet_hard_forks[0]);
  const std::uint64_t mainnet_hard_fork_version_1_till = 1009826;

  const hard_fork_table_entry testnet_hard_forks[] = {
    {1, 1, 0, 1341378000},
    {2, 624634, 0, 1445355000},
    {3, 800500, 0, 1472415034},
    {4, 801219, 0, 1472415035},
    {5, 802660, 0, 1487967036},
    {6, 971400, 0, 1501709789},
    {7, 1057027, 0, 1512211236},
    {8, 1057058, 0, 1533211200},
    {9, 1057778, 0, 1533297600},
    {10, 1154318, 0, 1550153694},
    {11, 1155038, 0, 1550225678},
    {12, 1308737, 0, 1569582000},
    {13, 1543939, 0, 1599069376},
    {14, 1544659, 0, 1599069377},
    {15, 1982800, 0, 1652727000},
    {16, 1983520, 0, 1652813400},
  };
  const std::size_t num_testnet_hard_forks = sizeof(testnet_hard_forks) / sizeof(testnet_hard_forks[0]);
  const std::uint64_t testnet_hard_fork_version_1_till = 624633;

  const hard_fork_table_entry stagenet_hard_forks[] = {
    {1, 1, 0, 1341378000},
    {2, 32000, 0, 1521000000},
    {3, 33000, 0, 1521120000},
    {4, 34000, 0, 1521240000},
    {5, 35000, 0, 1521360000},
    {6, 36000, 0, 1521480000},
    {7, 37000, 0, 1521600000},
    {8, 176456, 0, 1537821770},
    {9, 177176, 0, 1537821771},
    {10, 269000, 0, 1550153694},
    {11, 269720, 0, 1550225678},
    {12, 454721, 0, 1571419280},
    {13, 675405, 0, 1598180817},
    {14, 676125, 0, 1598180818},
    {15, 1151000, 0, 1656629117},
    {16, 1151720, 0, 1656629118},
  };
  const std::size_t num_stagenet_hard_forks = sizeof(stagenet_hard_forks) / sizeof(stagenet_hard_forks[0]);
}
