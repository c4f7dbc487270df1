#pragma once
// A hash map keyed by text that is looked up by std::string_view, so that finding a key given
// as a character pointer copies no text (a key over 15 characters would allocate). Holds no
// lock: its owner guards it.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct vrxTextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using vrxTextKeyMap = std::unordered_map<std::string, Value, vrxTextKeyHash, std::equal_to<>>;
