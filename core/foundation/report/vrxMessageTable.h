#pragma once
// Lookups over the message table (entries by id, categories by index). The entries themselves
// and their C++ names are declared in vrxMessageDef.h.
#include <cstddef>
#include <cstdint>

#include "vrxMessageDef.h"

// Lookups over the whole table.
class vrxMessageTable {
public:
    static constexpr std::int32_t kFirstId = kMessageFirstId;
    static constexpr std::int32_t kLastId = kMessageLastId;
    static constexpr std::size_t kMessageCount = ::kMessageCount;
    static constexpr std::uint16_t kCategoryCount = kMessageCategoryCount;

    // Entry by id; null outside 1000..1074.
    static const vrxMessageDef* FindById(std::int32_t id);
    // Category by index; null outside 1..10.
    static const vrxMessageCategory* FindCategory(std::uint16_t index);
    // Entry by table position 0..74.
    static const vrxMessageDef& At(std::size_t position);
};
