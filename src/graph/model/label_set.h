// LabelSet: a node's labels, each once.
//
// Every node carries its own set, and nearly every node has one label: a
// hash set made a block of its own for that one name, copied with every new
// node of a bulk load. Here a single label sits inside the set; two or more
// sit in one array. Lookups scan (nodes carry a few labels). Iteration is in
// the order of insertion; an erasure keeps the order of the rest.
// Thread safety: a plain value; a const set may be read from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrisk::graph {

class LabelSet {
 public:
  using value_type = std::string;
  using key_type = std::string;
  using const_iterator = const std::string*;
  using iterator = const_iterator;
  using size_type = std::size_t;

  LabelSet() noexcept = default;
  LabelSet(const LabelSet&) = default;
  LabelSet& operator=(const LabelSet&) = default;
  // A set moved from is empty.
  LabelSet(LabelSet&& other) noexcept
      : one_(std::move(other.one_)), many_(std::move(other.many_)), size_(std::exchange(other.size_, 0)) {
    other.one_.clear();
  }
  LabelSet& operator=(LabelSet&& other) noexcept {
    if (this != &other) {
      one_ = std::move(other.one_);
      many_ = std::move(other.many_);
      size_ = std::exchange(other.size_, 0);
      other.one_.clear();
      other.many_.clear();
    }
    return *this;
  }
  LabelSet(std::initializer_list<std::string> labels) {
    for (const std::string& l : labels) insert(l);
  }
  template <class It>
  LabelSet(It first, It last, std::size_t expected = 0) {
    if (expected > 1) many_.reserve(expected);
    for (; first != last; ++first) insert(std::string_view(*first));
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return size_ <= 1 ? &one_ : many_.data(); }
  const_iterator end() const noexcept { return begin() + size_; }

  const_iterator find(std::string_view label) const noexcept {
    for (const_iterator it = begin(), e = end(); it != e; ++it) {
      if (it->size() == label.size() && std::string_view(*it) == label) return it;
    }
    return end();
  }
  bool contains(std::string_view label) const noexcept { return find(label) != end(); }
  std::size_t count(std::string_view label) const noexcept { return contains(label) ? 1 : 0; }

  // Whether the label was new.
  template <class L>
  std::pair<const_iterator, bool> insert(L&& label) {
    const std::string_view view(label);
    if (const_iterator at = find(view); at != end()) return {at, false};
    if (size_ == 0) {
      one_ = std::forward<L>(label);
    } else {
      if (size_ == 1) {
        // Both enter the array before the set changes, so a failed
        // allocation leaves it as it was.
        std::vector<std::string> both;
        both.reserve(2);
        both.push_back(one_);
        both.emplace_back(view);
        many_ = std::move(both);
        one_.clear();
      } else {
        many_.emplace_back(std::forward<L>(label));
      }
    }
    ++size_;
    return {end() - 1, true};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(std::string_view(*first));
  }
  template <class L>
  std::pair<const_iterator, bool> emplace(L&& label) {
    return insert(std::forward<L>(label));
  }

  // Whether the label was there.
  std::size_t erase(std::string_view label) {
    const_iterator at = find(label);
    if (at == end()) return 0;
    erase(at);
    return 1;
  }
  void erase(const_iterator at) {
    if (size_ == 1) {
      one_.clear();
    } else if (size_ == 2) {
      one_ = std::move(many_[at == many_.data() ? 1 : 0]);
      many_.clear();
    } else {
      many_.erase(many_.begin() + (at - many_.data()));
    }
    --size_;
  }
  void clear() noexcept {
    one_.clear();
    many_.clear();
    size_ = 0;
  }

  // Same labels in any order.
  friend bool operator==(const LabelSet& a, const LabelSet& b) noexcept {
    if (a.size_ != b.size_) return false;
    for (const std::string& l : a) {
      if (!b.contains(l)) return false;
    }
    return true;
  }

 private:
  std::string one_;                // the label while there is one
  std::vector<std::string> many_;  // every label once there are two or more
  std::uint32_t size_ = 0;
};

}  // namespace tavrisk::graph
