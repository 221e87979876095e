// The numbers the peer engine knows VL_cont's connections by.

#include "DynamicLibrary.h"
#include "program/ContHandles.h"

#include <gtest/gtest.h>

#include <set>

TEST(ContHandles, EachConnectionHasItsOwnNumberUntilItIsClosed)
{
    ContHandles& table = ContHandles::instance();
    int a_connection = 0;
    int b_connection = 0;
    const int a = table.add(&a_connection);
    const int b = table.add(&b_connection);
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(table.get(a), &a_connection);
    EXPECT_EQ(table.get(b), &b_connection);

    // Without the library nothing can be sent, and closing still forgets the number.
    const DynamicLibrary none;
    ContCalls calls = table.calls(ContBinding(none));
    EXPECT_NE(calls.send(a, "x", 1), 0);
    int handle = a;
    calls.close(handle);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(table.get(a), nullptr);
    EXPECT_NE(calls.send(a, "x", 1), 0) << "a closed number reaches no connection";
    EXPECT_EQ(table.take(b), &b_connection);
    EXPECT_EQ(table.get(b), nullptr);
    EXPECT_NE(table.add(&a_connection), a) << "numbers are not reused";
}
