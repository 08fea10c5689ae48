// Ref<T>: a shared handle to an object that carries its own reference count.
// The program is single-threaded, so the count is a plain integer: no control
// block, no atomic traffic. When the last handle goes, `destroyRef(T*)` is
// called; it is found by argument-dependent lookup, so a type may supply its
// own (the document tree tears down deep trees without recursion), and
// otherwise the object is deleted.
#pragma once

#include <cstdint>
#include <utility>

namespace base {

// Inherit to become shareable through Ref<T>.
struct RefCounted {
  uint32_t refCount = 0;
};

template <class T>
void destroyRef(T* object) {
  delete object;
}

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  // Takes a new handle to `object` (which may already have others).
  explicit Ref(T* object) noexcept : p_(object) { acquire(); }
  Ref(const Ref& other) noexcept : p_(other.p_) { acquire(); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& other) noexcept : p_(other.get()) {
    acquire();
  }
  ~Ref() { drop(); }

  Ref& operator=(const Ref& other) noexcept {
    Ref(other).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    drop();
    p_ = nullptr;
    return *this;
  }

  void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

  // Gives up this handle without dropping the count; the caller takes over
  // the reference (used by teardown code that releases objects iteratively).
  T* detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  void acquire() noexcept {
    if (p_) ++p_->refCount;
  }
  void drop() noexcept {
    if (p_ && --p_->refCount == 0) destroyRef(p_);
  }

  T* p_ = nullptr;
};

// Makes a new shared object: the one door through which Ref-held objects are
// created.
template <class T, class... Args>
Ref<T> makeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

}  // namespace base
