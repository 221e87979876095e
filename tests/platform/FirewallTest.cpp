/*
 * Checks that authorization fails with the profile-state error before and after two failed
 * attempts to open a profile, the last time with null arguments.
 */
#include "Firewall.h"

#include <gtest/gtest.h>

TEST(Firewall, TheManagerIsNeverAvailableAndNothingIsAuthorized)
{
    const std::u16string path = u"/opt/Varbolinte";
    EXPECT_EQ(authorize_in_firewall(&path, &path), FW_ERR_PROFILE_STATE) << "no profile is held";
    EXPECT_EQ(open_firewall_profile(), FW_ERR_CREATE_MANAGER);
    EXPECT_EQ(open_firewall_profile(), FW_ERR_CREATE_MANAGER) << "still no profile on a second call";
    EXPECT_EQ(authorize_in_firewall(nullptr, nullptr), FW_ERR_PROFILE_STATE);
}
