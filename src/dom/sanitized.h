// Whether this build runs under AddressSanitizer. The tree's own heap then
// hands every block to the general allocator, so that use after release,
// overruns and leaks of tree objects stay visible.
#pragma once

namespace dom {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUseGeneralAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUseGeneralAllocator = true;
#else
inline constexpr bool kUseGeneralAllocator = false;
#endif
#else
inline constexpr bool kUseGeneralAllocator = false;
#endif

}  // namespace dom
