// The auto-sync question: one answer however it ends, the count-down it shows, and where it opens.

#include "qt/DK_Stting.h"
#include "storehouse/AutoSyncSettingFrom.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <gtest/gtest.h>

// Drives the auto-sync question by calling its slots, buttons and tick() directly, so the results
// depend on no real clock. Each test makes the dialog on the heap and finishes it through one of
// its endings, after which the dialog deletes itself once deferred deletes are sent. The first
// test pairs a settings object with a signal spy to compare what is answered with what is stored;
// the others measure placement and layout.
TEST(AutoSyncQuestion, OneAnswerWhateverEndsItAndTheCountDownIsShown)
{
    DK_Stting settings;
    // Each ending, then every other ending tried on the same dialog: nothing more is answered or stored.
    for (int first = 0; first < 3; ++first) {
        SCOPED_TRACE(first);
        settings.set_auto_sync_choice(0);
        auto* dialog = new AutoSyncSettingFrom(nullptr, 380, 150, nullptr, 0);
        QPointer<AutoSyncSettingFrom> alive(dialog);
        dialog->set_settings(&settings);
        dialog->remember_box()->setChecked(true);
        QSignalSpy spy(dialog, &AutoSyncSettingFrom::signal_send_result);
        dialog->show();
        EXPECT_FALSE(dialog->countdown_label()->isHidden());
        EXPECT_EQ(dialog->countdown_label()->text(), QStringLiteral("9秒"));
        dialog->tick();
        dialog->tick();
        // Two ticks take one second off the text, from 9 to 8, so a tick stands for half a second.
        EXPECT_EQ(dialog->countdown_label()->text(), QStringLiteral("8秒"));
        if (first == 0)
            dialog->yes_button()->click();
        else if (first == 1)
            dialog->m_close();
        else
            while (spy.isEmpty())
                dialog->tick();
        const int stored = settings.auto_sync_choice();
        // With the remember box ticked, yes stores 2 and running out stores 1, while m_close()
        // leaves the 0 set at the start of the round.
        EXPECT_EQ(stored, first == 0 ? 2 : first == 1 ? 0 : 1);
        // The guard matters because an ending may already have destroyed the dialog, and the raw
        // pointer would then dangle.
        if (alive) {
            dialog->Slot_click_save();
            dialog->Slot_click_close();
            dialog->Slot_close();
            dialog->tick();
        }
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(settings.auto_sync_choice(), stored);
        // No event loop runs here, so the deferred delete has to be sent by hand before the
        // pointer can be seen to clear.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
    }
    EXPECT_EQ(AutoSyncSettingFrom::countdown_text(0), QStringLiteral("1秒"));
    EXPECT_EQ(AutoSyncSettingFrom::countdown_text(-1), QStringLiteral("1秒"));
}

TEST(AutoSyncQuestion, OpensOverTheWindowThatAskedInsideTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget asker;
    asker.setGeometry(area.left() + 100, area.top() + 80, 500, 400);
    asker.show();
    auto* dialog = new AutoSyncSettingFrom(nullptr, 380, 150, &asker, 0);
    dialog->place_over(&asker);
    EXPECT_LE(std::abs(dialog->frameGeometry().center().x() - asker.frameGeometry().center().x()), 1);
    EXPECT_LE(std::abs(dialog->frameGeometry().center().y() - asker.frameGeometry().center().y()), 1);
    // A window half off the screen: the dialog stays whole on it.
    asker.move(area.right() - 100, area.bottom() - 50);
    // Plain centring would put the 380 by 150 dialog's left edge near area.right() - 40 and its
    // top below the screen, so it has to be pulled back on both axes.
    dialog->place_over(&asker);
    EXPECT_TRUE(area.contains(dialog->frameGeometry())) << "inside the screen";
    dialog->Slot_click_close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(AutoSyncQuestion, TheRememberBoxSitsBesideItsLabelWhichTicksIt)
{
    auto* dialog = new AutoSyncSettingFrom(nullptr, 380, 150, nullptr, 0);
    dialog->show();
    // Lets pending layout and show events run, since the positions measured below are final only
    // after them.
    QCoreApplication::processEvents();
    QCheckBox* box = dialog->remember_box();
    QLabel* label = dialog->remember_label();
    const QRect box_area(box->mapTo(dialog, QPoint(0, 0)), box->size());
    const QRect label_area(label->mapTo(dialog, QPoint(0, 0)), label->size());
    // QRect::right() is the last pixel inside, hence the extra 1: a box ending at 25 and a label
    // starting at 30 leave 30 - 25 - 1 = 4 free pixels.
    const int gap = label_area.left() - box_area.right() - 1;
    EXPECT_GE(gap, 0) << "the label overlaps the box";
    EXPECT_LE(gap, 8) << "the box stands apart from its label";
    EXPECT_LE(std::abs(box_area.center().y() - label_area.center().y()), 2);
    EXPECT_TRUE(QRect(QPoint(0, 0), dialog->size()).contains(label_area)) << "the label is cut";

    // A click on the text ticks the box and a second one clears it.
    for (const bool expected : {true, false}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(label, &press);
        QCoreApplication::sendEvent(label, &release);
        EXPECT_EQ(box->isChecked(), expected);
    }
    dialog->Slot_click_close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
