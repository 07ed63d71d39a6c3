// Names the engine makes up for what a statement leaves unnamed (anonymous
// nodes and relationships, aggregate results, the nodes a CREATE makes, the
// trails a hop keeps). Each opens with a byte that no identifier of the
// query language holds (identifiers are letters, digits and `_`), so no
// statement can spell one and a user's name never meets one, whatever it
// looks like. Plan texts show a made name without that byte, as the name it
// stands for.
//
// Header-only; no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrisk::query {

inline constexpr char kMadeNameMark = '\x01';
// What lies between these two a plan text does not show.
inline constexpr char kMadeNameHidden = '\x02';
inline constexpr char kMadeNameHiddenEnd = '\x03';

// `stem` followed by `n` in decimal, marked as made up.
inline std::string made_name(std::string_view stem, std::size_t n) {
  std::string out;
  out.reserve(1 + stem.size() + 20);
  out.push_back(kMadeNameMark);
  out.append(stem);
  out.append(std::to_string(n));
  return out;
}

// `stem` as it is, marked as made up.
inline std::string made_name(std::string_view stem) {
  std::string out;
  out.reserve(1 + stem.size());
  out.push_back(kMadeNameMark);
  out.append(stem);
  return out;
}

// A made name that plan texts show as `shown` (which may be empty: an
// unnamed relationship shows no name), told apart from other made names
// by `stem` and `n`, which plan texts leave out.
inline std::string made_name_shown_as(std::string_view shown, std::string_view stem, std::size_t n) {
  std::string out = made_name(shown);
  out.push_back(kMadeNameHidden);
  out.append(stem);
  out.append(std::to_string(n));
  out.push_back(kMadeNameHiddenEnd);
  return out;
}

inline bool is_made_name(std::string_view name) noexcept { return !name.empty() && name.front() == kMadeNameMark; }

// `text` with the marks of the made names it holds taken out, for showing.
inline std::string shown_text(std::string text) {
  std::string out;
  out.reserve(text.size());
  bool hidden = false;
  for (char c : text) {
    if (c == kMadeNameHidden) {
      hidden = true;
    } else if (c == kMadeNameHiddenEnd) {
      hidden = false;
    } else if (!hidden && c != kMadeNameMark) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tavrisk::query
