#pragma once
// A map ordered by key in ascending byte order: keys compare byte by byte as
// unsigned values and a key that is a prefix of another sorts first, so "-", ":"
// and "_" come before the lower-case letters. Inserting under a key that is
// already present replaces the value and hands the old one back.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovrel::support {

template <class T>
class ByteMap {
  // std::string's ordering goes through char_traits<char>, which compares as
  // unsigned char: exactly the byte order wanted. std::less<> lets look-ups take
  // a string_view without making a string.
  using Storage = std::map<std::string, T, std::less<>>;

 public:
  using value_type = typename Storage::value_type;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  // Stores value under key. Returns the value that the key held before, if any.
  std::optional<T> insert(std::string key, T value) {
    // try_emplace leaves key and value untouched when the key is already there.
    auto [it, fresh] = map_.try_emplace(std::move(key), std::move(value));
    if (fresh) return std::nullopt;
    return std::exchange(it->second, std::move(value));
  }

  const T* find(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  T* find(std::string_view key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }

 private:
  Storage map_;
};

}  // namespace tovrel::support
