/*
 * Implements shared names and the binding of values in a row. A name is one heap block, a counted
 * header with the text right behind it, and binding searches the row first so that names stay
 * unique.
 */
#include "query/executor/record/record.h"

#include <cstring>
#include <limits>
#include <new>

namespace tavrisk::executor {

Name::Name(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  void* block = ::operator new(sizeof(Rep) + text.size());
  rep_ = new (block) Rep{1, static_cast<std::uint32_t>(text.size())};
  // No terminating zero is stored; the header's size alone marks the end.
  if (!text.empty()) std::memcpy(reinterpret_cast<char*>(rep_ + 1), text.data(), text.size());
}

void Name::release() noexcept {
  // Whoever takes the count from 1 to 0 frees the block.
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~Rep();
    ::operator delete(rep_);
  }
  rep_ = nullptr;
}

void Record::bind(std::string_view name, Value value) {
  if (Value* existing = get_mut(name)) {
    *existing = std::move(value);
    return;
  }
  bindings.push_back(Binding{Name(name), std::move(value)});
}

void Record::bind(const Name& name, Value value) {
  if (Value* existing = get_mut(name.view())) {
    *existing = std::move(value);
    return;
  }
  // Shares the caller's block instead of copying the text.
  bindings.push_back(Binding{name, std::move(value)});
}

void Record::bind(Name&& name, Value value) {
  if (Value* existing = get_mut(name.view())) {
    *existing = std::move(value);
    return;
  }
  bindings.push_back(Binding{std::move(name), std::move(value)});
}

Record Record::clone_with_capacity(std::size_t extra) const {
  Record out;
  // Reserving first spares a second growth when the extra bindings arrive.
  out.bindings.reserve(bindings.size() + extra);
  out.bindings.insert(out.bindings.end(), bindings.begin(), bindings.end());
  out.matched_edges = matched_edges;
  return out;
}

}  // namespace tavrisk::executor
