// The chat pane's rich text: escaping, the styles by kind and share notices with their links.

#include "core/records/FileShareMsgDataModel.h"
#include "core/records/ChatHtml.h"
#include "core/records/DK_Chitchat_MSG_Text.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "qt/GbkCodec.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {

// The tests compare whole strings, so every space here counts. The two headings differ only in
// colour, #211696 for own messages and #346545 for received ones, and stop where nickname, two
// spaces and time follow.
const QString kHeadOwn = "<table border='0'><tr><td width='2'></td><td><p style=' border:0;margin-bottom: 4px; "
                         "color:#211696; font-size:14px;font-weight:500;'>";
const QString kHeadReceived = "<table border='0'><tr><td width='2'></td><td><p style=' border:0;margin-bottom: 4px; "
                              "color:#346545; font-size:14px;font-weight:500;'>";
// Closes the heading's table and opens the body's. The cell and table opened here are the ones
// that the "</td></tr></table>" at the end of each expected string closes.
const QString kBodyStart = "</p></td></tr></table><table border='0'><tr><td width='15'></td><td>";

// Margin fills %1 and colour fills %2, so body_tag("5px", "#ff0000") gives a red paragraph with a
// 5px bottom margin.
QString body_tag(const char* margin, const char* colour)
{
    return QString("<p style=' border:0;  margin-bottom: %1; font-size:14px;font-weight:500; color:%2;'>")
        .arg(margin, colour);
}

// Sender and receiver get different ids and addresses, so a test of the share link can tell which
// end of the message was used to fill it.
dk_Chitchat_MSG sample(int kind, const std::string& text)
{
    dk_Chitchat_MSG m;
    m.set_kind(kind);
    m.set_text(text);
    m.set_sender_nickname("ann");
    m.set_time_text("10:11:12");
    m.set_sender_instance_id("@C++3381|ANNx");
    m.set_sender_ip("10.0.0.1");
    m.set_receiver_instance_id("@C++3381|BOBx");
    m.set_receiver_ip("10.0.0.2");
    return m;
}

// Builds the archive that a message of kind 8 carries as its text. "first" and "fifth" come back
// as the first and last field of the link and the account as the fourth, while the notice is the
// line shown to the user.
std::string notice_text(int model_kind, const std::string& first, const std::string& fifth,
                        const std::string& notice = "shared a.txt with you")
{
    FileShareMsgDataModel model;
    model.set_kind(model_kind);
    model.set_text1(first);
    model.set_account("bob@ex.com");
    model.set_notice(notice);
    model.set_text5(fifth);
    return model.to_archive_text();
}

} // namespace

TEST(ChatHtml, ReplaceAllAndAngleBrackets)
{
    struct Case {
        std::string subject, from, to, expected;
    };
    // Matches are taken from left to right and do not overlap: "aaa" with "aa" to "b" gives "b"
    // plus the remaining "a". An empty search string leaves the subject as it was.
    const Case cases[] = {
        {"a<b>c", "<", "&lt;", "a&lt;b>c"},
        {"<<", "<", "&lt;", "&lt;&lt;"},
        {"xx", "x", "", ""},
        {"", "x", "y", ""},
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "z", "abc"},
    };
    for (const Case& c : cases) {
        std::string s = c.subject;
        replace_all(s, c.from, c.to);
        EXPECT_EQ(s, c.expected) << c.subject;
    }
    // Ampersands stay as they are, so the "&lt;" already in the text is not escaped a second time.
    std::string text = "<b>bold</b> & &lt;";
    escape_angle_brackets(text);
    EXPECT_EQ(text, "&lt;b&gt;bold&lt;/b&gt; & &lt;");
}

TEST(ChatHtml, MessageByKindOwnAndReceived)
{
    struct Case {
        int kind;
        bool own;
        QString body;
    };
    // Kinds 1 and 24 get the 5px margin, and 24 is also red. Kinds 0 and 200 show the fallback of
    // 4px and black. Own or received changes the heading only, never the body's style.
    const Case cases[] = {
        {1, true, body_tag("5px", "#010101")},  {1, false, body_tag("5px", "#010101")},
        {24, true, body_tag("5px", "#ff0000")}, {0, false, body_tag("4px", "#010101")},
        {200, true, body_tag("4px", "#010101")},
    };
    for (const Case& c : cases) {
        // A new message for each case, because to_html() changes the message it is called on: the
        // text checked below is no longer the one set here.
        dk_Chitchat_MSG m = sample(c.kind, "a <script>x</script> & y");
        const QString html = m.to_html(c.own);
        EXPECT_EQ(html, (c.own ? kHeadOwn : kHeadReceived) + "ann  10:11:12" + kBodyStart + c.body +
                            "a &lt;script&gt;x&lt;/script&gt; & y</p></td></tr></table>")
            << c.kind;
        EXPECT_EQ(m.text(), "a &lt;script&gt;x&lt;/script&gt; & y") << "the message keeps the escaped text";
    }
    // An empty text still gives a complete body paragraph, so the table stays well formed.
    dk_Chitchat_MSG empty = sample(1, "");
    EXPECT_EQ(empty.to_html(true), kHeadOwn + "ann  10:11:12" + kBodyStart + body_tag("5px", "#010101") +
                                       "</p></td></tr></table>");
}

TEST(ChatHtml, PeerNamesAndTimesCannotCarryMarkup)
{
    dk_Chitchat_MSG m = sample(1, "hi");
    // Heading fields are escaped more fully than the body: quotes and the ampersand are replaced
    // too, where the body keeps "&". The last two bytes are GBK and must come out as one Unicode
    // character.
    m.set_sender_nickname("<img src='/etc/x'>&\"\xD6\xD0");
    m.set_time_text("<b>1</b>");
    const QString html = m.to_html(false);
    EXPECT_TRUE(html.contains("&lt;img src=&#39;/etc/x&#39;&gt;&amp;&quot;" + QString::fromUtf8("中") +
                              "  &lt;b&gt;1&lt;/b&gt;</p>"))
        << html.toStdString();
    EXPECT_FALSE(html.contains("<img"));
}

TEST(ChatHtml, ShareNoticeLinkFieldsAndIdentity)
{
    // The notice line has its own style, red with no bottom margin, which none of the plain kinds
    // above uses.
    const QString red = body_tag("0px", "#ff0000");
    const QString link_end = "'>下载</a></td><td width='40'>  </td><td><a href='open#'>打开共享</a></td></tr></table></p>";
    // After "dowm#" come five fields joined by "#": the share's first text, an instance id, an IP
    // address, the account and the fifth text. The spelling is part of the expected link.
    const QString link_start = "<p><table border='0'><tr><td width='20'></td><td><a href='dowm#";

    // Own: the sender's id and address fill the link; received: the receiver's (in both cases the local user's).
    dk_Chitchat_MSG own = sample(8, notice_text(1, "share-1", "/home/ann/a.txt"));
    EXPECT_EQ(own.to_html(true), kHeadOwn + "ann  10:11:12" + kBodyStart + red + "shared a.txt with you</p>" +
                                     link_start + "share-1#@C++3381|ANNx#10.0.0.1#bob@ex.com#/home/ann/a.txt" +
                                     link_end + "</td></tr></table>");
    // Rendering replaced the archive in the message by the notice line alone, so the link's fields
    // can no longer be read from text() afterwards.
    EXPECT_EQ(own.text(), "shared a.txt with you");
    // Model kind 2 gets the same two links as kind 1. Which end fills the id and address depends
    // on the argument of to_html(), here the receiver's.
    dk_Chitchat_MSG received = sample(8, notice_text(2, "share-1", "/home/ann/a.txt"));
    EXPECT_TRUE(received.to_html(false).contains(
        link_start + "share-1#@C++3381|BOBx#10.0.0.2#bob@ex.com#/home/ann/a.txt" + link_end));

    // Fields holding "#", quotes, spaces or Chinese cannot shift or leave the link, and read back whole.
    const std::string path = "D:\\x#y/it's <a> \xD6\xD0.txt";
    dk_Chitchat_MSG hostile = sample(8, notice_text(1, "id#1", path, "<i>notice</i>"));
    const QString html = hostile.to_html(false);
    // The prefix "href='dowm#" is 11 characters long, so start is the first character of the first
    // field. The target runs to the next single quote, which means a raw quote in the path would
    // cut it short.
    const int start = html.indexOf("href='dowm#") + 11;
    const QString target = html.mid(start, html.indexOf('\'', start) - start);
    const QStringList fields = target.split('#');
    // The id and the path each hold one "#"; left raw they would make seven fields instead of
    // five. The check is an ASSERT because the lines below index up to fields[4].
    ASSERT_EQ(fields.size(), 5) << target.toStdString();
    EXPECT_EQ(decode_link_field(fields[0]), "id#1");
    EXPECT_EQ(decode_link_field(fields[1]), "@C++3381|BOBx");
    // Decoding gives back the original GBK bytes, not a Unicode form of the path.
    EXPECT_EQ(decode_link_field(fields[4]), path);
    EXPECT_FALSE(target.contains(' ') || target.contains('<') || target.contains('"'));
    EXPECT_TRUE(html.contains(red + "&lt;i&gt;notice&lt;/i&gt;</p>"));

    // A notice of another kind: red line, no links.
    dk_Chitchat_MSG cancelled = sample(8, notice_text(3, "share-1", "/a"));
    EXPECT_EQ(cancelled.to_html(true), kHeadOwn + "ann  10:11:12" + kBodyStart + red + "shared a.txt with you</p>"
                                           + "</td></tr></table>");
    // A text that is no notice archive: empty line, no links.
    dk_Chitchat_MSG garbage = sample(8, "not an archive");
    // The unreadable text is not shown to the user: the red paragraph is there but empty, and the
    // message's text is emptied as well.
    EXPECT_EQ(garbage.to_html(false),
              kHeadReceived + "ann  10:11:12" + kBodyStart + red + "</p></td></tr></table>");
    EXPECT_EQ(garbage.text(), "");
}

TEST(ChatHtml, NoticeWithAngleBracketsStillReads)
{
    // The notice is read from the text as it came; escaping first would break its declared lengths.
    dk_Chitchat_MSG m = sample(8, notice_text(1, "s", "/p", "a<b>"));
    // "a<b>" is 4 bytes in the archive, but 10 once escaped to "a&lt;b&gt;". A declared length of
    // 4 would then end inside the entity and the fields after it would be misread.
    EXPECT_TRUE(m.to_html(true).contains("a&lt;b&gt;</p><p><table"));
}

TEST(ChatHtml, HistoryLine)
{
    // The text mixes an entity with a raw tag: the entity must stay as it is while "<i>" is
    // escaped, so text that was escaped earlier does not show its entities to the reader.
    DK_Chitchat_MSG_Text line("a &lt;b&gt; <i>", false);
    line.set_nickname("<bob>");
    line.set_time_text("09:00:00");
    EXPECT_EQ(line.to_history_html(),
              "<div style=' border:0; margin-left:2px; margin-bottom: 5px; color:#3d90fd; font-size:12px;"
              "font-weight:200;'>&lt;bob&gt;  09:00:00</div><div style=' border:0; margin-left:15px; "
              "margin-bottom: 8px; font-size:14px;font-weight:500; color:#000000;'>a &lt;b&gt; &lt;i&gt;</div>");
    // The text is held as GBK bytes and has to be decoded on its way into the QString.
    DK_Chitchat_MSG_Text chinese("\xC4\xE3\xBA\xC3", true);
    EXPECT_TRUE(chinese.to_history_html().contains(QString::fromUtf8("你好")));
}
