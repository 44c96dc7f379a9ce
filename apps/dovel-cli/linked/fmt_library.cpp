// fmt's compiled functions built into the program from the library's own
// headers, so that the program does not load the shared libfmt: its mapping,
// relocations and symbol lookups cost every start about 50,000 instructions,
// while the program calls only the few functions instantiated below (the
// formatting itself is in the headers every caller includes). Debian ships
// no archive of fmt; its headers hold the whole of these functions.
#include <fmt/format.h>

#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
FMT_END_NAMESPACE
