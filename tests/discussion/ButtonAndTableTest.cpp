// The picture-and-text buttons and the member table of a share discussion.
#include "../common/SettingsFixture.h"
#include "DiscussionSupport.h"
#include "qt/DK_Stting.h"

#include <QDir>
#include <QPixmap>
#include "messaging/discussion/Small_Friend_Table.h"
#include "toolkit/My_button.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Checks that buttons take a tip or a clickable state once their parts exist, and that the member
// table puts the sharer first with right 0 whatever the followers' list holds. A button with an
// empty build step gives the refused case. The member order is checked on plain account and right
// pairs from fake services. The row test then fills a real table, which happens after the call
// returns, and follows one avatar from missing to saved.
class Unbuilt : public Father_Button_Text {
public:
    Unbuilt()
        : Father_Button_Text(3, QStringLiteral(":/images/chitchat/top_but_open.png"), QStringLiteral("打开"))
    {
    }
    void build() override {}
};

// Reduces the models to pairs that compare by value and keeps their order, since the sharer's
// place in the list is part of what is checked.
std::vector<std::pair<std::string, int>> listed(const std::list<ShareMember_Model>& members)
{
    std::vector<std::pair<std::string, int>> out;
    for (const auto& member : members)
        out.emplace_back(member.account(), member.right());
    return out;
}

} // namespace

TEST(ButtonText, TipAndClickableNeedTheBuiltButtonAndClicksComeInOrder)
{
    // Its build() makes no picture or label, so both setters have nothing to act on and must
    // report false.
    Unbuilt bare;
    EXPECT_FALSE(bare.set_clickable(false));
    EXPECT_FALSE(bare.set_tip(QStringLiteral("打开共享")));

    Leftbutton_Righttext button(3, QStringLiteral(":/images/chitchat/top_but_open.png"), QStringLiteral("打开"));
    EXPECT_EQ(button.size(), QSize(90, 30));
    EXPECT_EQ(button.text_label()->text(), QStringLiteral("打开"));
    EXPECT_TRUE(button.set_tip(QStringLiteral("打开共享")));
    EXPECT_EQ(button.picture_button()->toolTip(), QStringLiteral("打开共享"));

    std::vector<std::string> order;
    // These are two separate signals, so the recorded order is the order in which the button emits
    // them, not the order of connecting.
    QObject::connect(&button, &Father_Button_Text::clicked, [&] { order.push_back("clicked"); });
    QObject::connect(&button, &Father_Button_Text::id_clicked, [&](int) { order.push_back("id"); });
    button.picture_button()->click();
    EXPECT_EQ(order, (std::vector<std::string>{"clicked", "id"}));

    EXPECT_TRUE(button.set_clickable(false));
    EXPECT_FALSE(button.picture_button()->is_clickable());
}

TEST(MemberTable, TheSharerIsListedOnceAndFirstWhateverTheServerSays)
{
    FakeDiscussion fake;
    const NetShareFile share = discussed_share("room-1", "owner@x.cn", true);
    struct Case {
        const char* name;
        // False leaves the fake without an entry for this share, which plays the failed call; an
        // empty list with true is a call that worked and found nobody.
        bool known;
        std::vector<FilePermission> followers;
        std::vector<std::pair<std::string, int>> expected;
    };
    // The followers' list may give the owner right 1, yet the expected entry has 0: the sharer's
    // own entry replaces what the list says, and duplicates vanish.
    const std::vector<Case> cases = {
        {"owner among followers", true,
         {FilePermission("b@x.cn", 1), FilePermission("owner@x.cn", 1), FilePermission("c@x.cn", 2)},
         {{"owner@x.cn", 0}, {"b@x.cn", 1}, {"c@x.cn", 2}}},
        {"owner missing", true, {FilePermission("b@x.cn", 2)}, {{"owner@x.cn", 0}, {"b@x.cn", 2}}},
        {"owner twice", true, {FilePermission("owner@x.cn", 1), FilePermission("owner@x.cn", 1)},
         {{"owner@x.cn", 0}}},
        {"empty list", true, {}, {{"owner@x.cn", 0}}},
        {"failed call", false, {}, {{"owner@x.cn", 0}}},
    };
    for (const Case& c : cases) {
        // Without this the failed-call case would still find the list stored by the case before
        // it.
        fake.followers.clear();
        if (c.known)
            fake.followers[share.share_id()] = c.followers;
        NetShareFile stale = share;
        stale.set_permissions({FilePermission("stale@x.cn", 1)}); // grants known before the reload never count
        EXPECT_EQ(listed(Small_Friend_Table::members_of(stale, fake.services())), c.expected) << c.name;
    }
}

class MemberRows : public DataFolderTest {};

TEST_F(MemberRows, RowsShowTheSharerMarkAndNicknamesAreFoundByAccount)
{
    FakeDiscussion fake;
    const NetShareFile share = discussed_share("room-2", "owner@x.cn", true);
    fake.followers[share.share_id()] = {FilePermission("b@x.cn", 2)};
    Small_Friend_Table table(share, fake.services());
    table.start_fill(0);
    // The rows arrive later, while the wait runs. Two are expected: the sharer, who is not in the
    // followers' list, and the one follower.
    ASSERT_TRUE(wait_until([&] { return table.rows().size() == 2; }, std::chrono::seconds(15)));
    auto* first = static_cast<Small_Friend_Table_Row*>(table.rows()[0]);
    auto* second = static_cast<Small_Friend_Table_Row*>(table.rows()[1]);
    EXPECT_EQ(first->nickname_label()->text(), QStringLiteral("nick-owner@x.cn(共享者)"));
    EXPECT_EQ(second->nickname_label()->text(), QStringLiteral("nick-b@x.cn"));
    EXPECT_EQ(first->avatar_path(), QStringLiteral(":/images/sys_online.png"));
    EXPECT_EQ(table.nickname_of("b@x.cn"), "nick-b@x.cn");
    // An unknown account gives an empty text.
    EXPECT_EQ(table.nickname_of("nobody@x.cn"), "");

    // A picture not in the avatar folder yet is fetched and shows once the rows are built again.
    UserInformation_Model with_picture;
    with_picture.set_account("c@x.cn");
    with_picture.set_avatar("http://127.0.0.1:1/pics/c.png");
    // The callback supplies the user's data and holds with_picture by reference, so with_picture
    // must outlive the member.
    ShareMember_Model member(with_picture.account(), 2, [&](UserInformation_Model& user) { user = with_picture; });
    std::vector<QString> fetched;
    DiscussionServices avatars = fake.services();
    // Replaces the fetch in a copy of the services: the address is recorded and nothing is
    // downloaded.
    avatars.fetch_avatar = [&](const QString& address) { fetched.push_back(address); };
    Small_Friend_Table_Row missing(&table);
    // The services must be set before the member, because set_member already looks for the picture
    // and asks for the fetch.
    missing.set_avatar_services(avatars);
    missing.set_member(member);
    EXPECT_EQ(missing.avatar_path(), QStringLiteral(":/images/sys_online.png"));
    EXPECT_EQ(fetched, std::vector<QString>{QStringLiteral("http://127.0.0.1:1/pics/c.png")});
    ASSERT_TRUE(QDir().mkpath(DK_Stting().avatar_dir));
    // The file name is the last part of the avatar's address, so ".../pics/c.png" is looked for as
    // c.png in the avatar folder.
    ASSERT_TRUE(QPixmap(8, 8).save(DK_Stting().avatar_dir + "c.png"));
    Small_Friend_Table_Row present(&table);
    present.set_avatar_services(avatars);
    present.set_member(member);
    EXPECT_EQ(present.avatar_path(), DK_Stting().avatar_dir + "c.png");
    // Still the one fetch of the first row: a picture found on disk is not asked for again.
    EXPECT_EQ(fetched.size(), 1u);

    // Member rows are never selected by a click.
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(second->is_selected());
    EXPECT_EQ(table.current_row(), nullptr);
}
