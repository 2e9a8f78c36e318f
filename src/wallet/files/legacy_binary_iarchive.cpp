/*
 * Instantiates the archive library's templates for legacy_binary_iarchive: their member
 * definitions are in the .ipp files, and without them its users would not link.
 */
#include "wallet/files/legacy_binary_iarchive.h"

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>

namespace boost
{
namespace archive
{
  template class basic_binary_iprimitive<legacy_binary_iarchive, char, std::char_traits<char>>;
  template class basic_binary_iarchive<legacy_binary_iarchive>;
  template class detail::archive_serializer_map<legacy_binary_iarchive>;
}
}
