// A stack kept in segments of fixed size, for walks that follow nesting of
// any depth with a stack of their own. Growing never moves the values
// already there: the stack never needs room for two copies of itself at
// once (as a doubling array does while it moves), and references to values
// stay valid while the stack grows. Values are reached by index in two loads.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace base {

template <typename T>
class SegmentedStack {
 public:
  SegmentedStack() = default;
  SegmentedStack(const SegmentedStack&) = delete;
  SegmentedStack& operator=(const SegmentedStack&) = delete;
  ~SegmentedStack() {
    while (size_ > 0) pop_back();
    for (T* segment : segments_) std::allocator<T>().deallocate(segment, kSegmentSize);
  }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  T& operator[](size_t i) noexcept { return segments_[i >> kSegmentBits][i & kSegmentMask]; }
  const T& operator[](size_t i) const noexcept {
    return segments_[i >> kSegmentBits][i & kSegmentMask];
  }
  T& back() noexcept { return (*this)[size_ - 1]; }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if ((size_ >> kSegmentBits) == segments_.size()) {
      segments_.push_back(std::allocator<T>().allocate(kSegmentSize));
    }
    T* slot = new (&(*this)[size_]) T{std::forward<Args>(args)...};
    ++size_;
    return *slot;
  }
  // The room of the value taken off stays for the next one.
  void pop_back() noexcept {
    --size_;
    (*this)[size_].~T();
  }

 private:
  static constexpr size_t kSegmentBits = 10;
  static constexpr size_t kSegmentSize = size_t{1} << kSegmentBits;
  static constexpr size_t kSegmentMask = kSegmentSize - 1;

  std::vector<T*> segments_;
  size_t size_ = 0;
};

}  // namespace base
