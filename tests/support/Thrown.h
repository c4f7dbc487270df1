#pragma once
// Runs `action` and returns the exception it throws; fails the test when it throws none.
#include <gtest/gtest.h>

#include "whException.h"

namespace krvtest {

template <typename Action>
whException Thrown(Action action) {
    try {
        action();
    } catch (const whException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return whException("test", "Thrown()", __FILE__, __LINE__, 0, "none");
}

}  // namespace krvtest
