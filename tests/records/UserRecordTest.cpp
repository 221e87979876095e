/*
 * Pins the text archive layout of the user record and what its copies carry. A record is archived
 * to text and compared byte for byte, or text is read back into a record and its getters are
 * checked. Hand-written text stands for older writers, whose version number decides whether a
 * network key is expected. A change in item order, defaults or version breaks these strings, just
 * as it would break records already stored.
 */
#include "RecordArchive.h"
#include "core/records/UserInformation_Model.h"

#include <gtest/gtest.h>

namespace {

UserInformation_Model sample_user()
{
    UserInformation_Model user;
    user.set_state(1);
    user.set_login_result(1);
    user.set_password_is_digest(true);
    user.set_account("a@b.c");
    user.set_nickname("\xD6\xD0 x");
    user.set_ip("10.0.0.2");
    user.set_instance_id("@C++3381|ABCDEF0123456789");
    user.set_network_key("nk");
    user.set_friend_kind(0);
    user.set_role_code("3");
    user.set_web_uid("77");
    return user;
}

} // namespace

TEST(UserInformation_Model, NewRecordGoldenBytesAndDefaultsBack)
{
    UserInformation_Model user;
    const std::string text = archive_of(user);
    // After the version 338100 come state 0, login result 3 and the digest flag 0, then ten empty
    // texts.
    EXPECT_EQ(text, std::string(kHeader) + " 0 0 338100 0 3 0" + empty_texts(10) + "\n");
    UserInformation_Model read;
    // Starts away from the default, so that the 0 checked below can only come from the archive.
    read.set_state(5);
    ASSERT_TRUE(read_back(text, read));
    EXPECT_EQ(read.writer_version(), 338100);
    EXPECT_EQ(read.state(), 0);
    EXPECT_EQ(read.login_result(), 3);
    EXPECT_FALSE(read.password_is_digest());
}

TEST(UserInformation_Model, FilledRecordKeepsArchivedMembersOnly)
{
    UserInformation_Model user = sample_user();
    const std::string text = archive_of(user);
    // Each text is its byte count, a space and its bytes: the nickname's two code-page bytes,
    // space and x give 4, and the instance id gives 9 + 16 = 25. An empty text is 0 followed by
    // nothing, which is why two spaces follow it.
    EXPECT_EQ(text, std::string(kHeader) +
                        " 0 0 338100 1 1 1 5 a@b.c 0  4 \xD6\xD0 x 0  0  0  8 10.0.0.2 25 @C++3381|ABCDEF0123456789"
                        " 0  2 nk\n");
    UserInformation_Model read;
    ASSERT_TRUE(read_back(text, read));
    EXPECT_EQ(read.account(), "a@b.c");
    EXPECT_EQ(read.nickname(), "\xD6\xD0 x");
    EXPECT_EQ(read.network_key(), "nk");
    EXPECT_EQ(read.machine_key(), "ABCDEF012345678"); // the last character is the instance letter
    // Not archived: the reader keeps its constructor values whatever the writer held.
    EXPECT_EQ(read.friend_kind(), 2);
    EXPECT_EQ(read.role_code(), "");
    EXPECT_EQ(read.web_uid(), "");
}

TEST(UserInformation_Model, OlderWriterHasNoNetworkKeyAndIsWrittenAgainInTheCurrentLayout)
{
    // Written by 333500: thirteen items, then whatever follows the record.
    const std::string old = std::string(kHeader) + " 0 0 333500 1 1 0 5 a@b.c" + empty_texts(7) + " 1 x 7 trailer\n";
    UserInformation_Model read;
    std::string after;
    // A reader that ignored the version would take "7 trailer" as the network key and leave
    // nothing for after.
    ASSERT_TRUE(read_back(old, read, after));
    EXPECT_EQ(read.machine_text(), "x");
    EXPECT_EQ(read.network_key(), "");
    EXPECT_EQ(after, "trailer");
    EXPECT_EQ(read.writer_version(), 338100);
    EXPECT_EQ(archive_of(read), std::string(kHeader) + " 0 0 338100 1 1 0 5 a@b.c" + empty_texts(7) + " 1 x 0 \n");

    // 333600 is the first writer with the key.
    UserInformation_Model gated;
    ASSERT_TRUE(read_back(std::string(kHeader) + " 0 0 333600 0 3 0" + empty_texts(9) + " 2 nk", gated));
    EXPECT_EQ(gated.network_key(), "nk");
}

TEST(UserInformation_Model, CopiesCarryEveryMember)
{
    const UserInformation_Model user = sample_user();
    UserInformation_Model copy(user);
    UserInformation_Model assigned;
    assigned.assign(user);
    for (const UserInformation_Model* c : {&copy, &assigned}) {
        EXPECT_EQ(c->state(), 1);
        EXPECT_TRUE(c->password_is_digest());
        EXPECT_EQ(c->nickname(), user.nickname());
        EXPECT_EQ(c->instance_id(), user.instance_id());
        EXPECT_EQ(c->network_key(), "nk");
        // The constructor gives 2 here and empty texts for the next two, so a member forgotten by
        // either way of copying shows up.
        EXPECT_EQ(c->friend_kind(), 0);
        EXPECT_EQ(c->role_code(), "3");
        EXPECT_EQ(c->web_uid(), "77");
    }
}
