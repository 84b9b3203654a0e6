// The insertion strings of an entry: a fixed record of 99 slots, filled from an array of texts.
#pragma once

#include <ntsys/oleauto.h>

#include <array>
#include <optional>
#include <string>

// Slot n of the record is element n - 1; a slot that was never filled holds no string.
struct InsertionStrings {
    static constexpr size_t slot_count = 99;
    std::array<std::optional<std::u16string>, slot_count> slots;
};

// Copies the array's elements, from its lower bound on, into the first slots and returns how many
// elements it visited; an array with a negative lower bound or without elements stores nothing and
// gives 0. Nothing (an error 9, subscript out of range) when the array has no storage or more than one
// dimension; then the record is unchanged.
std::optional<LONG> LoadEventStrings(SAFEARRAY* array, InsertionStrings& record);
