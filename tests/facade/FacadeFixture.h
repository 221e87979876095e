#pragma once
// The stand-in VL_cont and a network manager that touches no network, for the facade's server operations.

#include "StubLibrary.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "../support/QuietServices.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override { stub.reset(); }

    const StubLibrary& stub = StubLibrary::get("full");
    const SYSTEM_DK facade{stub.module()};
    std::unique_ptr<ManageNetObj> net = std::make_unique<ManageNetObj>(quiet_services());
};

// The program's 8-bit form of a UTF-8 literal.
inline std::string gbk(const char* utf8)
{
    return local_literal(utf8);
}
